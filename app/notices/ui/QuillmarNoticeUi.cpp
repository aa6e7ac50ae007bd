/*
 * Joins the notice engine and the menu kit, which hold hooks for drawing, to the GTK code that
 * fills them. install() sets the renderers, the modal loop and the bus; attachDisplay() sets the
 * on-screen display separately, because that has to wait for the running application.
 */
#include "app/notices/ui/QuillmarNoticeUi.h"

#include "app/notices/QMMenuKit.h"
#include "app/notices/VKNotice.h"
#include "app/notices/ui/VKNoticeCard.h"
#include "app/notices/ui/VKNoticeDBusWire.h"
#include "app/notices/ui/VKNoticeWindow.h"
#include "menukit/ui/VKDialog.h"
#include "menukit/ui/VKDialogCard.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/Painter.h"

namespace {

constexpr double kShotPadding = 40;
constexpr double kShotWidth = 520;

bool renderDialog(const VKDialogContent& content, const VKEnvironment& env, const VKColor& ground,
                  const std::filesystem::path& file) {
    VKDialogCardModel model(content, nullptr);
    VKDialogCardLayout layout = VKDialogCardLayout::make(model, env);
    // Only the height follows the dialog; the width stays 520 and the dialog is centred in it. A
    // layout 200 high gives an image 280 high.
    const double height = layout.height + 2 * kShotPadding;
    auto painter = [&](cairo_t* cr, double w, double h) {
        VKDrawing::setSource(cr, ground);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        VKDialogCard::paint(cr, (w - layout.width) / 2, kShotPadding, layout, model, env,
                            VKDialogCard::PaintState{});
    };
    // The renderer answers an error text, so an empty one means success.
    return platform::gtk::renderPainterToPng(painter, kShotWidth, height, file, 2).empty();
}

} // namespace

void QuillmarNoticeUi::install() {
    VKNotice::stillRenderer = &VKNoticeCard::renderPng;
    QMMenuKit::dialogRenderer = &renderDialog;
    QMMenuKit::runModal = [](const VKDialogContent& content, const VKMenuStyle& style, void* parent) {
        return VKDialog::runModal(content, style, static_cast<GtkWindow*>(parent));
    };
    VKNotice::setWireBus(std::make_shared<VKNoticeDBusWire>());
}

void QuillmarNoticeUi::attachDisplay() { VKNotice::setDisplay(std::make_shared<VKNoticeGtkDisplay>()); }
