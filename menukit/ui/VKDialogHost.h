#pragma once
// Holds one dialog shown over a window (not application-modal): the panel,
// the dim window over the parent (or the guard on it where the display cannot
// blend), the watch on the parent and where the
// answer goes. The answer arrives after the dialog's windows are gone and the
// parent is key again. If the parent is about to close, the dialog goes and
// the answer is canceled; if it moves or resizes, the dim window and the
// panel follow. Showing again replaces the shown dialog, whose callback is
// dropped unreported. Main thread only.
#include "menukit/VKDialogContent.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKDialogWindows.h"
#include "platform/gtk/Windows.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

class VKDialogHost : public std::enable_shared_from_this<VKDialogHost> {
public:
    static std::shared_ptr<VKDialogHost> make();
    ~VKDialogHost();

    void show(const VKDialogContent& content, const VKMenuStyle& style, VKColorScheme scheme,
              GtkWindow* parent, std::function<void(VKDialogResult)> onResult);
    // Takes the dialog down without reporting a result.
    void close();

    bool showing() const { return mounted_.panel != nullptr; }
    GtkWindow* panel() const { return mounted_.panel; }
    VKDimWindow* dim() const { return mounted_.dim.get(); }
    VKParentGuard* guard() const { return mounted_.guard.get(); }

private:
    VKDialogHost();
    GtkWindow* parent() const;
    void followParent();

    VKDialogWindows::Mounted mounted_;
    GWeakRef parent_;
    std::optional<platform::gtk::Rect> parentFrame_;
    std::unique_ptr<platform::gtk::WindowWatch> watch_;
    std::function<void(VKDialogResult)> onResult_;
};
