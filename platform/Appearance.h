#pragma once
// The application's light or dark appearance on the desktop: whether it is
// dark now, which scheme the application asks for (its own choice or the
// desktop's), the review windows' background colour, and a callback when the
// effective appearance flips. The toolkit side installs the real one at
// start-up; until then the appearance is light, follows the desktop and
// nothing flips. Main thread.
#include <functional>
#include <memory>

namespace platform {

enum class ColorScheme { followDesktop, forceLight, forceDark };

struct Rgb {
    double red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

class Appearance {
public:
    virtual ~Appearance() = default;
    // The application's effective appearance is dark.
    virtual bool isDark() const { return false; }
    virtual void setScheme(ColorScheme scheme) { scheme_ = scheme; }
    virtual ColorScheme scheme() const { return scheme_; }
    // The background of every review window.
    virtual void setReviewBackground(Rgb colour) { reviewBackground_ = colour; }
    Rgb reviewBackground() const { return reviewBackground_; }
    // Called on every flip of isDark(), whoever caused it; replaces any
    // earlier callback.
    virtual void onDarkChanged(std::function<void()> changed) { changed_ = std::move(changed); }

protected:
    std::function<void()> changed_;

private:
    ColorScheme scheme_ = ColorScheme::followDesktop;
    Rgb reviewBackground_;
};

// The appearance in use; the light default until one is installed.
Appearance& appearance();
// Installs an appearance (the toolkit at start-up; tests). Nothing restores
// the default.
void setAppearance(std::shared_ptr<Appearance> appearance);

} // namespace platform
