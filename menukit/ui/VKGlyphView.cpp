/*
 * Turns a glyph's items into one cairo path and strokes it once, so crossing lines do not darken
 * each other in a translucent colour. The same paint() serves other painters directly and the
 * widget from create(), whose draw function passes its current size as the box.
 */
#include "menukit/ui/VKGlyphView.h"

#include "menukit/ui/VKDrawing.h"

void VKGlyphView::paint(cairo_t* cr, const VKRect& box) const {
    cairo_save(cr);
    cairo_new_path(cr);
    for (const VKGlyphItem& item : VKGlyphs::path(glyph, box)) {
        switch (item.kind) {
        case VKGlyphItem::Kind::polyline:
            // The move at the first point keeps a polyline apart from the item before it.
            for (size_t i = 0; i < item.points.size(); ++i) {
                if (i == 0)
                    cairo_move_to(cr, item.points[i].x, item.points[i].y);
                else
                    cairo_line_to(cr, item.points[i].x, item.points[i].y);
            }
            break;
        case VKGlyphItem::Kind::roundedRect:
            VKDrawing::roundedRect(cr, item.rect, item.cornerRadius);
            break;
        case VKGlyphItem::Kind::ellipse: {
            const VKRect& r = item.rect;
            cairo_new_sub_path(cr);
            // The ellipse is a unit circle under a scaled matrix. Restoring the matrix before the
            // stroke keeps the pen round and its width even.
            cairo_save(cr);
            cairo_translate(cr, r.midX(), r.midY());
            // A scale of 0 cannot be inverted and would put the context into an error state.
            if (r.width > 0 && r.height > 0) cairo_scale(cr, r.width / 2, r.height / 2);
            else cairo_scale(cr, 1e-9, 1e-9);
            cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
            cairo_restore(cr);
            cairo_close_path(cr);
            break;
        }
        }
    }
    VKDrawing::setSource(cr, color);
    cairo_set_line_width(cr, VKGlyphs::strokeWidth(box, weight));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
}

GtkWidget* VKGlyphView::create() const {
    GtkWidget* area = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role",
                                              GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_widget_set_size_request(area, int(size), int(size));
    // The widget owns this copy and deletes it with the draw function, so the view itself may go
    // right after create().
    auto* held = new VKGlyphView(*this);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer self) {
            static_cast<VKGlyphView*>(self)->paint(cr, VKRect{0, 0, double(w), double(h)});
        },
        held, [](gpointer p) { delete static_cast<VKGlyphView*>(p); });
    return area;
}
