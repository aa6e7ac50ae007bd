#include "app/accounts/ui/PairSheet.h"

#include "app/accounts/ui/PairQRPainter.h"
#include "menukit/ui/VKDialog.h"

namespace PairSheet {
namespace {

std::function<VKMenuStyle()> &pairSheetStyle() {
    static std::function<VKMenuStyle()> style;
    return style;
}

void copyToClipboard(const std::string &text) {
    if (GdkDisplay *display = gdk_display_get_default())
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
}

} // namespace

VKDialogContent content(const PairSheetModel &model) {
    std::optional<VKDialogContent::Accessory::Image> picture;
    if (model.qr())
        picture = PairQRPainter::image(*model.qr(), PairSheetModel::kQRSide);
    return model.content(std::move(picture));
}

void show(GtkWindow *parent) {
    const PairSheetModel model = PairSheetModel::open();
    const auto &style = pairSheetStyle();
    const VKDialogResult answer =
        VKDialog::runModal(content(model), style ? style() : VKMenuStyle::drovix(), parent);
    if (auto text = model.clipboardText(answer))
        copyToClipboard(*text);
}

void install(std::function<VKMenuStyle()> style) {
    pairSheetStyle() = std::move(style);
    PairSheetModel::presenter = [](void *parent) { show(static_cast<GtkWindow *>(parent)); };
}

} // namespace PairSheet
