#pragma once
// The view of one dialog box: a rounded card with an optional brand row, the
// title, the message, an optional one-line field and its buttons (a row, or a
// column when a row cannot hold them), drawn by one painter that serves both
// the card on screen and still renders.
//
// On screen the card is the "dialog view": the card with VKDialogCard
// ::shadowRoom of transparent room on every side (544 points wide, wider only
// for a button title longer than the standard card holds), hosted by
// the presenters in a borderless panel. On a display that cannot blend
// (platform::gtk::canBlend) the view is the card alone: the room would show
// as an opaque black frame, and the shadow has nothing to fall on. The card never closes itself; it
// reports its single result through onResult (on the main thread, inside the
// user action) and the host takes it down. All decisions — which buttons,
// which key does what, the once-only rule — are VKDialogCardModel's.
#include "menukit/VKDialogCardModel.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKDialogCardLayout.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

class VKDialogCard {
public:
    using Slot = VKDialogCardModel::Slot;
    using Kind = VKDialogCardModel::Kind;

    static constexpr double shadowRoom = 52;
    // The standard view width; fittingSize() gives a card's own.
    static constexpr double viewWidth = VKDialogCardLayout::kMaxWidth + 2 * shadowRoom; // 544

    // What the painter needs beyond the layout and the model.
    struct PaintState {
        std::optional<Slot> pressed;
        bool liveField = false; // the field's text is drawn by the text widget on top
        double scroll = 0;
    };
    // Paints the card with its top-left at (x, y); its shadow falls outside.
    static void paint(cairo_t* cr, double x, double y, const VKDialogCardLayout& layout,
                      const VKDialogCardModel& model, const VKEnvironment& env,
                      const PaintState& state);
    // Paints the whole dialog view (card and shadow room) for a still image;
    // nothing has focus. Returns the view's size through `size`.
    static void paintView(cairo_t* cr, const VKDialogContent& content, const VKEnvironment& env,
                          VKSize* size = nullptr);
    static VKSize viewSize(const VKDialogContent& content, const VKEnvironment& env);

    // The dialog view on screen, owned by its widget (freed with it).
    // `maxViewHeight` is the height the host can give the view; the words
    // scroll when the card would be taller.
    static GtkWidget* create(VKDialogContent content, VKEnvironment env,
                             std::function<void(VKDialogResult)> onResult,
                             std::optional<double> maxViewHeight = std::nullopt);
    // The card behind a widget made by create(), or null.
    static VKDialogCard* from(GtkWidget* view);

    ~VKDialogCard();

    VKDialogCardModel& model() { return model_; }
    const VKEnvironment& environment() const { return env_; }
    const VKDialogCardLayout& layout() const { return layout_; }
    VKSize fittingSize() const;
    // The room around the card in this view: shadowRoom, or none where the
    // display cannot blend.
    double room() const { return room_; }
    // The card's own frame in the view's coordinates.
    VKRect cardFrameInView() const;
    // The text entry of the field, or null when the box has none.
    GtkWidget* fieldWidget() const { return text_; }
    GtkWidget* canvas() const { return area_; }
    // A button's frame in the view's coordinates.
    std::optional<VKRect> buttonFrameInView(Slot slot) const;
    double scroll() const { return scroll_; }

    // The card's key handling (Return, Escape, Tab, Shift-Tab, Space);
    // returns whether the key was used.
    bool handleKey(guint keyval, GdkModifierType state);

private:
    VKDialogCard(VKDialogContent content, VKEnvironment env,
                 std::function<void(VKDialogResult)> onResult, std::optional<double> maxViewHeight);
    void build();
    void appear();
    void syncFocus();
    void placeField();
    void redraw();
    void setScroll(double offset);

    static gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                          gpointer self);
    static void onPressed(GtkGestureClick*, int, double x, double y, gpointer self);
    static void onReleased(GtkGestureClick*, int, double x, double y, gpointer self);
    static void onCancelled(GtkGesture*, GdkEventSequence*, gpointer self);
    static gboolean onScroll(GtkEventControllerScroll*, double dx, double dy, gpointer self);

    VKDialogCardModel model_;
    VKEnvironment env_;
    VKDialogCardLayout layout_;
    std::optional<double> maxViewHeight_;
    double room_ = shadowRoom;
    GtkWidget* root_ = nullptr; // overlay: canvas below, field entry above
    GtkWidget* area_ = nullptr;
    GtkWidget* text_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    std::optional<Slot> pressed_;
    double scroll_ = 0;
    bool syncingText_ = false;
};
