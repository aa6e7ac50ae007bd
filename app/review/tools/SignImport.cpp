// Signatures and pictures chosen or dropped as files, handed to the reader
// page as PNG (or, for a PDF signature, the file itself) in base64.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"
#include "platform/FilePanels.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/Resample.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// A PDF signature larger than this is refused rather than sent to the page.
constexpr std::uint64_t kMaxSignaturePdfBytes = 10'000'000;
// Limits the width only; the height follows in proportion.
constexpr int kMaxPictureWidth = 1600;

const char* const kSignPrompt =
    "Choose your signature: an image or a PDF. The white background comes off automatically.";
const char* const kPicturePrompt = "Choose an image to place on the page.";
const char* const kCouldNotReadImage = "Could not read that image.";
const char* const kNotImageOrPdf = "That file is not an image or a PDF.";
const char* const kCouldNotReadPdf = "Could not read that PDF.";

// Builds a call that does nothing when the page has no such function. The argument is quoted, but
// the function name goes in as it stands, so it must be a fixed identifier and not text from
// outside.
std::string callScript(const std::string& function, const std::string& argument) {
    return "if(window." + function + "){" + function + "(" + BridgeValues::quote(argument) + ")}";
}

// Goes by the extension alone, in either case: "Scan.PDF" counts as a PDF. The content is not
// looked at.
bool isPdfName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".pdf";
}

// One file of the given types through the desktop's chooser, over the tab's
// window; `chosen` runs only for a choice, while the window and the page the
// command came from still exist.
void chooseOne(ReviewWC& wc, const std::shared_ptr<platform::WebView>& page, bool withPdf,
               const std::string& prompt,
               std::function<void(const std::string& path, platform::WebView& page)> chosen) {
    auto panels = reviewWCHost().filePanels;
    if (!panels || !page)
        return;
    platform::OpenPanelRequest request;
    request.title = prompt;
    request.prompt = "Choose";
    request.extensions = {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif", "webp", "bmp"};
    // Offered only for signatures; editImportImage decodes its file as a picture and has no path
    // for a PDF.
    if (withPdf)
        request.extensions.push_back("pdf");
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    const auto& window = wc.window();
    // Zero stands in for the parent when the tab has no window.
    panels->open(request, window ? window->hostWindow() : 0,
                 [weak, weakPage, chosen = std::move(chosen)](std::vector<std::string> paths) {
                     auto self = weak.lock();
                     auto view = weakPage.lock();
                     // No paths means the person canceled, which passes without a message.
                     if (paths.empty() || !self || !view)
                         return;
                     chosen(paths.front(), *view);
                 });
}

} // namespace

// Reads a picture, shrinks it to at most maxWidth and encodes it again as PNG, whatever format it
// came in. A file that cannot be read, decoded or encoded gives nullopt, and the caller words the
// message.
std::optional<std::string> ReviewWC::signPngBase64(const std::string& path, int maxWidth) {
    auto bytes = platform::FileIO::read(path);
    if (!bytes)
        return std::nullopt;
    auto picture = platform::image::decodeUpright(*bytes);
    if (!picture || picture->empty())
        return std::nullopt;
    // Capped at 1, so small pictures are not enlarged. A picture of 3200 by 2000 with a limit of
    // 1600 gets 0.5 and becomes 1600 by 1000; one 800 wide keeps its size.
    const double factor =
        picture->width < 2 ? 1.0 : std::min(double(maxWidth) / picture->width, 1.0);
    // The cast cuts off fractions, so a very flat picture could lose a side: 5000 by 2 at 0.32
    // gives a height of 0.64, cut to 0 and raised to 1 here.
    const int width = std::max(1, static_cast<int>(picture->width * factor));
    const int height = std::max(1, static_cast<int>(picture->height * factor));
    // Resampling is skipped when the size does not change, which keeps the pixels as decoded.
    auto png = platform::image::encodePNG(width == picture->width && height == picture->height
                                              ? *picture
                                              : platform::image::resampled(*picture, width, height));
    if (!png)
        return std::nullopt;
    return platform::crypto::base64Encode(*png);
}

// Shared by dropped and chosen signature files. It ends in exactly one script, either the page's
// import function or a message.
void ReviewWC::signImportDropped(const std::string& path, platform::WebView& page) {
    if (isPdfName(path)) {
        // A missing result covers both an unreadable file and one over the limit; the person sees
        // the same message for either.
        auto bytes = platform::FileIO::read(path, kMaxSignaturePdfBytes);
        page.evaluateJavaScript(bytes ? callScript("qmrSignImportPdfNative",
                                                   platform::crypto::base64Encode(*bytes))
                                      : BridgeValues::toastScript(kCouldNotReadPdf));
        return;
    }
    auto png = signPngBase64(path, kMaxPictureWidth);
    // The picture goes over as a complete data URL, while the PDF above goes as bare base64, so
    // the two page functions expect different arguments.
    page.evaluateJavaScript(png ? callScript("qmrSignImportNative", "data:image/png;base64," + *png)
                                : BridgeValues::toastScript(kNotImageOrPdf));
}

void ReviewWC::signImportImage(const std::shared_ptr<platform::WebView>& page) {
    // The chosen file takes the same route as a dropped one.
    chooseOne(*this, page, true, kSignPrompt, [](const std::string& path, platform::WebView& view) {
        signImportDropped(path, view);
    });
}

void ReviewWC::editImportImage(const std::shared_ptr<platform::WebView>& page) {
    chooseOne(*this, page, false, kPicturePrompt,
              [](const std::string& path, platform::WebView& view) {
                  // No PDF branch here: the file must decode as a picture or the message is shown.
                  auto png = signPngBase64(path, kMaxPictureWidth);
                  view.evaluateJavaScript(
                      png ? callScript("qmrImageImportNative", "data:image/png;base64," + *png)
                          : BridgeValues::toastScript(kCouldNotReadImage));
              });
}
