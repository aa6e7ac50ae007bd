/*
 * Paints the backdrop colour over all that the current clip allows.
 */
#include "menukit/ui/VKDialogBackdrop.h"

#include "menukit/ui/VKDrawing.h"

namespace VKDialogBackdrop {
void paint(cairo_t* cr) {
    VKDrawing::setSource(cr, kColor);
    cairo_paint(cr);
}
} // namespace VKDialogBackdrop
