#pragma once
// Where the application's icon image goes. The core picks the picture, a PNG
// file; the desktop side shows it as the windows' icon and in the status
// item. The sink installed by default shows nothing and loads nothing. Main
// thread only.
#include <memory>
#include <string>

namespace platform {

class AppIconSink {
public:
    virtual ~AppIconSink() = default;
    // Makes the PNG at `pngPath` the application's icon image. False, with the
    // icon left as it was, when the file does not load as an image.
    virtual bool setApplicationIcon(const std::string &pngPath) {
        (void)pngPath;
        return false;
    }
    // Whether the application has a status item to show the image in.
    virtual bool hasStatusItem() { return false; }
    // Shows the PNG at `pngPath` in the status item, at 18 x 18 pixels; a file
    // that does not load leaves the item's image as it was.
    virtual void setStatusItemImage(const std::string &pngPath) { (void)pngPath; }
};

// The installed sink: the one given to setAppIconSink, else the default.
AppIconSink &appIconSink();
// Installs `sink`; null puts the default back.
void setAppIconSink(std::shared_ptr<AppIconSink> sink);

} // namespace platform
