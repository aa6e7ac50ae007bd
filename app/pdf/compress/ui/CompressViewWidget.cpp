// The Compress view on screen: a drawing area running the view's painter,
// with the pointer and keys mapped to the model's actions.
#include "app/pdf/compress/ui/CompressView.h"

#include "platform/gtk/Painter.h"

namespace {

using Hit = CompressViewLayout::Hit;

// State behind one on-screen view. The GTK callbacks and the model's observer all reach it through
// a raw pointer, so it has to live exactly as long as `area`, which owns it. `layout` is the
// geometry of the last relayout, and the pointer handlers hit-test against it.
struct ViewState {
    std::shared_ptr<CompressModel> model;
    const QMMenuKit::Palette* palette = nullptr;
    CompressView::SaveHandler onSave;
    CompressView::CancelHandler onCancel;
    GtkWidget* area = nullptr;
    CompressViewLayout layout;
    int observer = 0;
    bool started = false;
    std::optional<Hit> dragging; // the slider being dragged
    double dragStartX = 0, dragStartY = 0;
    guint tick = 0;
    double phase = 0;

    // The model is shared and can outlive the widget. Its observer holds a raw pointer to this
    // state, so it must be taken off before the memory goes.
    ~ViewState() {
        if (model) model->unobserve(observer);
    }

    // Runs once at creation and then on each model notification. The new layout has to come first,
    // because the size request and updateTicking both read it. The height is rounded up so a
    // fractional last point is not cut off.
    void relayout() {
        layout = CompressViewLayout::make(*model);
        gtk_widget_set_size_request(area, int(CompressViewLayout::kWidth), int(std::ceil(layout.height)));
        gtk_widget_queue_draw(area);
        updateTicking();
    }

    // The progress indicators turn while the view shows any.
    void updateTicking() {
        // `tick` is zero exactly when no callback is installed, so repeated relayouts neither
        // stack up callbacks nor remove one twice.
        bool spinning = !layout.spinners.empty();
        if (spinning && !tick) {
            tick = gtk_widget_add_tick_callback(
                area,
                [](GtkWidget* w, GdkFrameClock* clock, gpointer data) -> gboolean {
                    auto* self = static_cast<ViewState*>(data);
                    // Frame time is in microseconds, so the remainder gives one full turn a
                    // second: a remainder of 250,000 becomes phase 0.25.
                    self->phase = double(gdk_frame_clock_get_frame_time(clock) % 1'000'000) / 1e6;
                    gtk_widget_queue_draw(w);
                    return G_SOURCE_CONTINUE;
                },
                this, nullptr);
        } else if (!spinning && tick) {
            gtk_widget_remove_tick_callback(area, tick);
            tick = 0;
        }
    }

    // `x` is in view coordinates. The keep-resolution test is repeated here, not just at the
    // press, so a resolution drag stops changing the value if that setting turns on midway.
    void dragTo(double x) {
        if (dragging == Hit::dpiSlider && !model->keepResolution())
            model->setDpi(CompressView::dpiAt(layout.dpiTrack, x));
        else if (dragging == Hit::qualitySlider)
            model->setQuality(CompressView::qualityAt(layout.qualityTrack, x));
    }
};

void onDragBegin(GtkGestureDrag* g, double x, double y, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    s->dragStartX = x, s->dragStartY = y;
    const CompressViewLayout::Region* r = s->layout.hitAt(x, y);
    bool slider = r && (r->hit == Hit::qualitySlider || (r->hit == Hit::dpiSlider && !s->model->keepResolution()));
    if (!slider) {
        // Giving up the sequence leaves the press to the click gesture. `dragging` stays empty, so
        // the update and end handlers ignore it.
        gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_DENIED);
        return;
    }
    // Claiming keeps the press for the slider, so the click gesture does not act on the same press
    // when it is released.
    gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
    s->dragging = r->hit;
    // Starting to drag is a touch of the fine controls; the value follows
    // the pointer without a compression per step.
    s->model->touchedFine();
    // Applied at the press itself, so pressing on the track moves the value there without any
    // pointer movement.
    s->dragTo(x);
}

void onDragUpdate(GtkGestureDrag*, double dx, double, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // GTK reports the offset from the press, not a position, so the start is added back: a press
    // at 150 with an offset of 30 means 180.
    if (s->dragging) s->dragTo(s->dragStartX + dx);
}

void onDragEnd(GtkGestureDrag*, double dx, double, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    if (!s->dragging) return;
    // The release point is applied first, then the drag is ended, and the model is told last, when
    // it already holds the final value.
    s->dragTo(s->dragStartX + dx);
    s->dragging.reset();
    s->model->touchedFine();
}

void onClick(GtkGestureClick*, int, double x, double y, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    CompressView::click(*s->model, s->layout, x, y, s->onSave, s->onCancel);
}

// Returning TRUE stops the key from going further. Return is consumed even when there is nothing
// to save, while other keys pass on.
gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    switch (keyval) {
    // The handlers may close the window and free this state: run copies.
    case GDK_KEY_Escape:
        if (CompressView::CancelHandler run = s->onCancel) run();
        return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        if (CompressView::SaveHandler run = s->onSave; run && s->model->canSave() && s->model->outData())
            run(s->model->outData());
        return TRUE;
    default: return FALSE;
    }
}

// A widget can be mapped again after being hidden. `started` keeps the first compression from
// being run a second time then.
void onMap(GtkWidget*, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    if (s->started) return;
    s->started = true;
    s->model->recompute();
}

} // namespace

namespace CompressView {

// `model` must not be null. The palette is kept by address, so it has to outlive the widget,
// whereas the handlers are moved into the state.
GtkWidget* create(std::shared_ptr<CompressModel> model, const QMMenuKit::Palette& palette, SaveHandler onSave,
                  CancelHandler onCancel) {
    auto* s = new ViewState();
    s->model = std::move(model);
    s->palette = &palette;
    s->onSave = std::move(onSave);
    s->onCancel = std::move(onCancel);
    s->area = platform::gtk::newPainterView(
        [s](cairo_t* cr, double w, double h) { paint(cr, *s->model, *s->palette, w, h, s->phase); },
        int(CompressViewLayout::kWidth), 300);
    gtk_widget_set_focusable(s->area, TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(s->area), GTK_ACCESSIBLE_PROPERTY_LABEL, "Compress PDF", -1);
    // Ties the state to the area: when the widget's data is cleared, the state is deleted and its
    // destructor unregisters the observer.
    g_object_set_data_full(G_OBJECT(s->area), "qm-compress-view", s,
                           [](gpointer p) { delete static_cast<ViewState*>(p); });

    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "released", G_CALLBACK(onClick), s);
    gtk_widget_add_controller(s->area, GTK_EVENT_CONTROLLER(click));
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(onDragBegin), s);
    g_signal_connect(drag, "drag-update", G_CALLBACK(onDragUpdate), s);
    g_signal_connect(drag, "drag-end", G_CALLBACK(onDragEnd), s);
    gtk_widget_add_controller(s->area, GTK_EVENT_CONTROLLER(drag));
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), s);
    gtk_widget_add_controller(s->area, keys);
    g_signal_connect(s->area, "map", G_CALLBACK(onMap), s);

    s->observer = s->model->observe([s] { s->relayout(); });
    // The first layout is made here without waiting for a model change. It replaces the
    // provisional height of 300 and starts the spinner tick if one is needed.
    s->relayout();
    return s->area;
}

} // namespace CompressView
