#include "app/accounts/ui/PairSheet.h"

#include "app/accounts/ui/PairQRPainter.h"
#include "menukit/ui/VKDialog.h"
#include "platform/Dispatch.h"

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

void present(const PairSheetModel &model, GtkWindow *parent) {
    const auto &style = pairSheetStyle();
    const VKDialogResult answer =
        VKDialog::runModal(content(model), style ? style() : VKMenuStyle::drovix(), parent);
    if (auto text = model.clipboardText(answer))
        copyToClipboard(*text);
}

void show(GtkWindow *parent) {
    // A keyring that has no open collection asks for a password before it
    // keeps a new code, and its prompt waits for the person: that wait runs
    // on a worker so the application keeps drawing and answering meanwhile.
    // One request at a time; a second click while the keyring asks does
    // nothing more.
    static bool waiting = false;
    if (waiting)
        return;
    waiting = true;
    if (parent)
        g_object_ref(parent);
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([parent] {
        std::string code = PairSheetModel::takeCode();
        platform::Dispatch::main()->async([parent, code = std::move(code)] {
            waiting = false;
            // A parent closed meanwhile: over the key window instead.
            GtkWindow *over =
                parent && !gtk_widget_in_destruction(GTK_WIDGET(parent)) ? parent : nullptr;
            present(PairSheetModel::opened(code), over);
            if (parent)
                g_object_unref(parent);
        });
    });
}

void install(std::function<VKMenuStyle()> style) {
    pairSheetStyle() = std::move(style);
    PairSheetModel::presenter = [](void *parent) { show(static_cast<GtkWindow *>(parent)); };
}

} // namespace PairSheet
