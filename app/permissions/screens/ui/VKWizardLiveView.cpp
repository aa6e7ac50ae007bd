// The live wizard view: the scene painted, toolkit controls laid over it.
#include "app/permissions/screens/ui/VKWizardLiveView.h"

#include "app/permissions/screens/ui/VKFileDragSourceView.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Keeps one state object per view, hung on the view widget, and turns each scene the root hands
// out into a painting plus a set of widgets. Changes reported by the root, a resize and a change
// of the desktop's settings all queue one idle layout; mapping the view lays it out at once. A
// layout asks the root for a scene at the current size, matches its controls with the widgets
// already there by id, does the same inside every scroll, then starts or stops the frame tick.
// Widget callbacks reach the state through plain pointers, so surfaces must stay at their address
// while their widgets live.
constexpr const char *kLiveViewKey = "vk-wizard-live-view";
constexpr const char *kLiveControlIdKey = "vk-wizard-control-id";
constexpr const char *kLiveNameKey = "vk-wizard-accessible-name";
constexpr const char *kLiveHitClass = "vk-wizard-hit";

struct LiveViewState;

// One painted scene with its controls: the root's, or a scroll's content.
struct LiveSurface {
    // Leads back to the shared state for the turn angle, the fade and the root scene's link
    // opener; it owns nothing.
    LiveViewState *owner = nullptr;
    GtkWidget *overlay = nullptr;
    GtkWidget *area = nullptr;
    GtkWidget *fixed = nullptr;
    VKScene scene;
    // Widgets by control id, as of the last sync. Link pieces are in here too, under ids starting
    // with "link:".
    std::map<std::string, GtkWidget *> controls;
    std::map<std::string, std::string> linkTargets; // control id → target
    // Runs parallel to scrollSurfaces: entry i of both belongs to scroll i of the scene, so the
    // two must grow and shrink together.
    std::vector<GtkWidget *> scrollWindows;
    // Held by pointer so that a surface keeps its address when the vector grows; draw functions
    // and signal handlers point straight at it.
    std::vector<std::unique_ptr<LiveSurface>> scrollSurfaces;
};

// Made by make() and deleted when the view's object data is cleared, so it lives as long as the
// view widget does.
struct LiveViewState {
    std::unique_ptr<VKPermissionWizardView> root;
    LiveSurface surface;
    // Pairs the root's appear() and disappear(): set before the one, cleared before the other, so
    // neither is called twice in a row.
    bool appeared = false;
    bool built = false;
    // Source id of the queued idle layout, 0 when none is queued. It must return to 0 as soon as
    // the source is gone, or later changes would never be laid out.
    guint pendingLayout = 0;
    guint tick = 0;
    // Frame time of the first tick in microseconds; 0 means the next tick sets it.
    gint64 tickStart = 0;
    double spin = 0;
    // The next layout follows an animated change: the scene before it fades
    // out over the new one.
    bool animateNext = false;
    // The desktop's settings, watched for a change of appearance.
    GtkSettings *settings = nullptr;
    gulong settingsHandler = 0;
    // The scene being replaced, held only while a fade runs. Its presence alone keeps the tick
    // going, even with no turning arc.
    std::optional<VKScene> fadingOut;
    gint64 fadeStart = 0;
    double fadeAlpha = 0;
};

// The cross-fade between two scenes after an animated change.
constexpr double kLiveFadeSeconds = 0.32;

// Null for a null widget and for one that make() did not build, which the public functions rely on
// to answer for any widget.
LiveViewState *liveState(GtkWidget *view) {
    return view ? static_cast<LiveViewState *>(g_object_get_data(G_OBJECT(view), kLiveViewKey))
                : nullptr;
}

// Runs each time a view is realized; remembering the display keeps the same rules from being added
// again for the next view on it.
void liveInstallHitStyle(GdkDisplay *display) {
    static GdkDisplay *styled = nullptr;
    if (!display || styled == display)
        return;
    styled = display;
    GtkCssProvider *css = gtk_css_provider_new();
    const std::string rules =
        std::string(".") + kLiveHitClass +
        " { background: none; border: none; box-shadow: none; min-width: 0; min-height: 0; "
        "padding: 0; margin: 0; outline: none; }\n." +
        kLiveHitClass +
        ":focus-visible { outline: 2px solid rgba(53, 132, 228, 0.7); outline-offset: 1px; "
        "border-radius: 8px; }";
    gtk_css_provider_load_from_data(css, rules.c_str(), -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The result points into the scene and dies with it, so callers copy out what they need before
// running anything that may replace the scene. With duplicate ids the first one wins.
const VKSceneControl *liveFindControl(const VKScene &scene, const std::string &id) {
    for (const auto &c : scene.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Looks into scroll contents as well, because the one tick on the root view drives the arcs of
// every nested surface.
bool liveHasSpinner(const VKScene &scene) {
    for (const auto &item : scene.items)
        if (item.kind == VKSceneItem::Kind::arc && item.spins)
            return true;
    for (const auto &scroll : scene.scrolls)
        if (liveHasSpinner(scroll.content))
            return true;
    return false;
}

void liveScheduleLayout(LiveViewState *st);

// ---- Control presses ----------------------------------------------------------

void livePress(LiveSurface *surface, const std::string &id) {
    // Copied out: the action may change the scene.
    if (auto target = surface->linkTargets.find(id); target != surface->linkTargets.end()) {
        const std::string link = target->second;
        // A surface without its own opener falls back to the root scene's. The function is copied
        // as well as the target, since opening a link may lead to a new layout that clears both.
        auto open = surface->scene.openLink ? surface->scene.openLink
                                            : surface->owner->surface.scene.openLink;
        if (open)
            open(link);
        return;
    }
    // The id is looked up at press time, so a reused widget runs the action of the scene showing
    // now and not the one it was first made for.
    const VKSceneControl *control = liveFindControl(surface->scene, id);
    if (!control || !control->enabled || !control->action)
        return;
    auto action = control->action;
    action();
}

void liveHover(LiveSurface *surface, const std::string &id, bool on) {
    const VKSceneControl *control = liveFindControl(surface->scene, id);
    if (!control || !control->hover)
        return;
    // Copied for the same reason as an action: the callback may replace the scene that holds it.
    auto hover = control->hover;
    hover(on);
}

std::string liveControlId(GtkWidget *widget) {
    const auto *id =
        static_cast<const std::string *>(g_object_get_data(G_OBJECT(widget), kLiveControlIdKey));
    return id ? *id : std::string();
}

// The widget owns the heap copy of the id; setting another id or finalizing the widget frees it.
void liveSetId(GtkWidget *widget, const std::string &id) {
    g_object_set_data_full(G_OBJECT(widget), kLiveControlIdKey, new std::string(id),
                           [](gpointer p) { delete static_cast<std::string *>(p); });
}

void liveDescribe(GtkWidget *widget, const std::string &name, const std::string &hint,
                  const std::string &tooltip) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name.c_str(), -1);
    if (!hint.empty())
        gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       hint.c_str(), -1);
    // Null clears the tooltip a reused widget may still carry from the scene before.
    gtk_widget_set_tooltip_text(widget, tooltip.empty() ? nullptr : tooltip.c_str());
    // A second copy of the name, kept because accessibleName() reads it back from here.
    g_object_set_data_full(G_OBJECT(widget), kLiveNameKey, g_strdup(name.c_str()), g_free);
}

// The handlers get the surface as data and read the id from the widget when the pointer crosses
// its edge, so they stay right when the scene behind the widget is replaced.
void liveAddHover(GtkWidget *widget, LiveSurface *surface) {
    GtkEventController *motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter",
                     G_CALLBACK(+[](GtkEventControllerMotion *m, double, double, gpointer data) {
                         GtkWidget *w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(m));
                         liveHover(static_cast<LiveSurface *>(data), liveControlId(w), true);
                     }),
                     surface);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion *m, gpointer data) {
                         GtkWidget *w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(m));
                         liveHover(static_cast<LiveSurface *>(data), liveControlId(w), false);
                     }),
                     surface);
    gtk_widget_add_controller(widget, motion);
}

GtkWidget *liveNewButton(LiveSurface *surface, const std::string &id, bool link) {
    // The role is fixed when the widget is made.
    GtkWidget *button = GTK_WIDGET(
        g_object_new(GTK_TYPE_BUTTON, "accessible-role",
                     link ? GTK_ACCESSIBLE_ROLE_LINK : GTK_ACCESSIBLE_ROLE_BUTTON, nullptr));
    gtk_widget_add_css_class(button, kLiveHitClass);
    gtk_widget_set_cursor_from_name(button, "pointer");
    liveSetId(button, id);
    // Clicks with the pointer and activation from the keyboard both arrive as "clicked", so
    // livePress is the one way in for buttons and links.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer data) {
                         livePress(static_cast<LiveSurface *>(data), liveControlId(GTK_WIDGET(b)));
                     }),
                     surface);
    liveAddHover(button, surface);
    return button;
}

// Rounds outwards to whole pixels so that the widget covers the whole painted rectangle. A frame
// from 10.4 to 30.6 gives x = 10 and a width of 31 - 10 = 21. An empty frame still gets one pixel
// each way.
void livePlace(LiveSurface *surface, GtkWidget *widget, const VKRect &frame) {
    const int x = int(std::floor(frame.x)), y = int(std::floor(frame.y));
    const int w = std::max(1, int(std::ceil(frame.maxX())) - x);
    const int h = std::max(1, int(std::ceil(frame.maxY())) - y);
    gtk_widget_set_size_request(widget, w, h);
    // A widget that is already in the fixed container is moved, not put in again, which keeps its
    // focus and its handlers.
    if (gtk_widget_get_parent(widget) == surface->fixed)
        gtk_fixed_move(GTK_FIXED(surface->fixed), widget, x, y);
    else
        gtk_fixed_put(GTK_FIXED(surface->fixed), widget, x, y);
}

// ---- Surfaces -------------------------------------------------------------------

void liveSurfaceDraw(GtkDrawingArea *, cairo_t *cr, int, int, gpointer data) {
    auto *surface = static_cast<LiveSurface *>(data);
    LiveViewState *st = surface->owner;
    // Scroll contents are left out here because each one is painted by the drawing area of its own
    // inner surface.
    VKScenePainter::paint(cr, surface->scene, {st->spin, false});
    // Only the root surface paints the old scene; inner surfaces switch to their new content at
    // once.
    if (surface == &st->surface && st->fadingOut && st->fadeAlpha > 0) {
        // The old scene is drawn into a group first and then blended as one picture. Fading item
        // by item would let overlapping items show through each other.
        cairo_push_group(cr);
        // The old scene's scrolls have no widgets of their own any more, so their contents are
        // painted along with it, at offset 0.
        VKScenePainter::paint(cr, *st->fadingOut, {st->spin, true});
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, st->fadeAlpha);
    }
}

// Builds the widgets of a surface without any scene. The drawing area is the overlay's main child
// and the fixed container lies above it, so the controls get the pointer before the painting does.
void liveInitSurface(LiveSurface *surface, LiveViewState *owner) {
    surface->owner = owner;
    surface->overlay = gtk_overlay_new();
    surface->area = gtk_drawing_area_new();
    gtk_widget_set_hexpand(surface->area, TRUE);
    gtk_widget_set_vexpand(surface->area, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(surface->area), liveSurfaceDraw, surface,
                                   nullptr);
    gtk_overlay_set_child(GTK_OVERLAY(surface->overlay), surface->area);
    surface->fixed = gtk_fixed_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(surface->overlay), surface->fixed);
}

void liveSetScene(LiveSurface *surface, VKScene scene);

// Lays the controls of the surface's scene over it, reusing the widgets of
// controls that stay (so focus stays where it was).
void liveSyncControls(LiveSurface *surface) {
    // Filled with the widgets that go on; whatever is left in the old map at the end belongs to
    // controls that have gone.
    std::map<std::string, GtkWidget *> kept;
    surface->linkTargets.clear();
    // Moves a widget out of the old map, so that it can be claimed once only and is spared from
    // the removal below.
    const auto take = [&](const std::string &id) -> GtkWidget * {
        auto found = surface->controls.find(id);
        if (found == surface->controls.end())
            return nullptr;
        GtkWidget *w = found->second;
        surface->controls.erase(found);
        return w;
    };
    for (const auto &control : surface->scene.controls) {
        // A disabled control gets no widget and is only painted. For a repeated id the first
        // control takes the widget and later ones are skipped.
        if (!control.enabled || kept.count(control.id))
            continue;
        GtkWidget *widget = take(control.id);
        const bool drag = control.role == VKSceneControl::Role::dragSource;
        const bool wasDrag = widget && g_object_get_data(G_OBJECT(widget), "vk-wizard-drag");
        // A drag source and a button are different widgets, so a control that changes between the
        // two cannot keep its old one and loses its focus here.
        if (widget && wasDrag != drag) {
            gtk_fixed_remove(GTK_FIXED(surface->fixed), widget);
            widget = nullptr;
        }
        if (!widget) {
            if (drag) {
                widget = VKFileDragSourceView::newFileDragSourceView(control.dragFile);
                // Marks the widget's sort for the comparison above on the next sync.
                g_object_set_data(G_OBJECT(widget), "vk-wizard-drag", GINT_TO_POINTER(1));
                liveSetId(widget, control.id);
                liveAddHover(widget, surface);
                gtk_widget_set_focusable(widget, TRUE);
            } else {
                widget =
                    liveNewButton(surface, control.id, control.role == VKSceneControl::Role::link);
            }
        } else if (drag) {
            // A reused drag source must be given the file again, as it may differ from the one in
            // the last scene.
            VKFileDragSourceView::setItem(widget, control.dragFile);
        }
        liveDescribe(widget,
                     control.accessibleName.empty() ? control.label : control.accessibleName,
                     control.accessibleHint, control.tooltip);
        livePlace(surface, widget, control.frame);
        kept[control.id] = widget;
    }
    // Links inside texts.
    for (const auto &item : surface->scene.items) {
        if (item.kind != VKSceneItem::Kind::text)
            continue;
        // Joins the texts of all runs with the same target, so a link split into several runs, say
        // for its weight, is read out by its full text on every piece.
        std::map<std::string, std::string> runTexts;
        for (const auto &run : item.text.runs)
            if (run.link)
                runTexts[*run.link] += run.text;
        // Measured with the same text layout the painter uses, so the link widgets lie on the
        // painted words.
        for (const auto &area : VKSceneTextLayout::linkAreas(item.text, item.frame)) {
            // The first piece is "link:" plus the target, the next one "#2", then "#3". Counting
            // in the same order on each sync gives every piece its old widget back.
            std::string id = "link:" + area.target;
            // A link wrapped over two lines has a control on each.
            for (int n = 2; kept.count(id); ++n)
                id = "link:" + area.target + "#" + std::to_string(n);
            GtkWidget *widget = take(id);
            if (!widget)
                widget = liveNewButton(surface, id, true);
            liveDescribe(widget, runTexts[area.target], {}, {});
            livePlace(surface, widget, area.rect);
            // An entry here is what makes livePress treat the id as a link; it looks here before
            // it searches the scene's controls.
            surface->linkTargets[id] = area.target;
            kept[id] = widget;
        }
    }
    // Leftovers only: every widget that stays was taken out of this map above.
    for (auto &[id, widget] : surface->controls)
        gtk_fixed_remove(GTK_FIXED(surface->fixed), widget);
    surface->controls = std::move(kept);

    // Scrolling parts, by position: a scroll that stays keeps its offset.
    const std::size_t scrolls = surface->scene.scrolls.size();
    // Surplus scrolls go from the end. The window is removed before its surface is freed, because
    // the widgets inside point at that surface.
    while (surface->scrollWindows.size() > scrolls) {
        gtk_fixed_remove(GTK_FIXED(surface->fixed), surface->scrollWindows.back());
        surface->scrollWindows.pop_back();
        surface->scrollSurfaces.pop_back();
    }
    for (std::size_t i = 0; i < scrolls; ++i) {
        const VKSceneScroll &scroll = surface->scene.scrolls[i];
        // True only for a scroll beyond those already built; earlier positions keep their window
        // and just get new content.
        if (i == surface->scrollWindows.size()) {
            GtkWidget *window = gtk_scrolled_window_new();
            // Scrolls up and down only; the content is expected to fit the viewport's width.
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(window), GTK_POLICY_NEVER,
                                           GTK_POLICY_AUTOMATIC);
            auto inner = std::make_unique<LiveSurface>();
            liveInitSurface(inner.get(), surface->owner);
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(window), inner->overlay);
            surface->scrollWindows.push_back(window);
            surface->scrollSurfaces.push_back(std::move(inner));
        }
        livePlace(surface, surface->scrollWindows[i], scroll.viewport);
        VKScene content = scroll.content;
        // Passes the opener down before the content is handed on, so scrolls nested deeper inherit
        // it as well.
        if (!content.openLink)
            content.openLink = surface->scene.openLink;
        // Calls back into this function for the inner surface, which is how scrolls within scrolls
        // get their controls.
        liveSetScene(surface->scrollSurfaces[i].get(), std::move(content));
    }
}

void liveSetScene(LiveSurface *surface, VKScene scene) {
    surface->scene = std::move(scene);
    // Gives the scrolled window the full height of the content, without which it would have
    // nothing to scroll. The width and height are rounded up so that no fraction of a pixel is cut
    // off.
    gtk_widget_set_size_request(surface->area, int(std::ceil(surface->scene.size.width)),
                                int(std::ceil(surface->scene.size.height)));
    // Must follow the assignment of the scene, since the sync reads its controls, texts and
    // scrolls from the surface.
    liveSyncControls(surface);
    gtk_widget_queue_draw(surface->area);
}

// Inner drawing areas are widgets of their own and are not redrawn just because the root's is.
void liveQueueDrawAll(LiveSurface *surface) {
    gtk_widget_queue_draw(surface->area);
    for (auto &inner : surface->scrollSurfaces)
        liveQueueDrawAll(inner.get());
}

// ---- Turning arcs -------------------------------------------------------------------

gboolean liveTick(GtkWidget *, GdkFrameClock *clock, gpointer data) {
    // Runs once per frame while a fade or a turning arc needs it, and takes itself off when
    // neither does.
    auto *st = static_cast<LiveViewState *>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (st->tickStart == 0)
        st->tickStart = now;
    // One turn in 0.9 s.
    const double turns = double(now - st->tickStart) / 0.9e6;
    // Keeps only the fraction of the current turn: 1.35 s after the start is 1.5 turns, which
    // leaves 0.5 and so an angle of pi.
    st->spin = (turns - std::floor(turns)) * 2 * std::numbers::pi;
    if (st->fadingOut) {
        // The fade starts at its first tick, not at the layout, so a slow layout does not eat into
        // it.
        if (st->fadeStart == 0)
            st->fadeStart = now;
        // Frame times are in microseconds. After 0.08 s, t is 0.08 / 0.32 = 0.25 and the old scene
        // is painted at 0.75.
        const double t = double(now - st->fadeStart) / (kLiveFadeSeconds * 1e6);
        st->fadeAlpha = std::max(0.0, 1 - t);
        if (t >= 1)
            st->fadingOut.reset();
    }
    // Queued on the last tick too, so that a frame without the old scene follows the end of the
    // fade.
    liveQueueDrawAll(&st->surface);
    if (!st->fadingOut && !liveHasSpinner(st->surface.scene)) {
        // Returning G_SOURCE_REMOVE ends the callback, so the id has to be cleared here;
        // liveUpdateTick would otherwise take the tick for running and not start it again.
        st->tick = 0;
        st->spin = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Brings the tick in line with the state and does nothing when it already is. Call it after
// anything that changes the scene, the fade or whether the view is mapped.
void liveUpdateTick(LiveViewState *st) {
    GtkWidget *view = st->surface.overlay;
    const bool want =
        gtk_widget_get_mapped(view) && (st->fadingOut || liveHasSpinner(st->surface.scene));
    if (want && !st->tick) {
        st->tickStart = 0;
        st->tick = gtk_widget_add_tick_callback(view, liveTick, st, nullptr);
    } else if (!want && st->tick) {
        gtk_widget_remove_tick_callback(view, st->tick);
        st->tick = 0;
        st->spin = 0;
        // Without a tick nothing would lower the alpha, so an unfinished fade is dropped and not
        // left standing over the new scene.
        st->fadingOut.reset();
    }
}

// ---- Layout ----------------------------------------------------------------------

bool liveWindowIsDark(LiveViewState *st) {
    GtkRoot *root = gtk_widget_get_root(st->surface.overlay);
    return platform::gtk::appearanceOf(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr) ==
           platform::gtk::Appearance::dark;
}

void liveLayout(LiveViewState *st) {
    // A direct call, from mapping or layoutNow(), does the queued work as well, so the idle source
    // is cancelled.
    if (st->pendingLayout) {
        g_source_remove(st->pendingLayout);
        st->pendingLayout = 0;
    }
    GtkWidget *view = st->surface.overlay;
    int width = gtk_widget_get_width(view), height = gtk_widget_get_height(view);
    // Before its first allocation the view has no size, so the size asked for in make() stands in.
    if (width <= 0 || height <= 0) {
        gtk_widget_get_size_request(view, &width, &height);
    }
    // With no size at all nothing is laid out, and animateNext stays set for the layout that
    // follows.
    if (width <= 0 || height <= 0)
        return;
    const bool dark = liveWindowIsDark(st);
    // Settled before the scene is requested below, so that the scene is built for the right
    // appearance.
    if (dark != st->root->isDark())
        st->root->setDark(dark);
    // An animated change cross-fades from what showed, unless the person
    // asked for reduced motion.
    const bool fade = st->animateNext && st->built && gtk_widget_get_mapped(view) &&
                      !platform::gtk::prefersReducedMotion();
    // Used up whether or not a fade follows, so that a later plain change does not fade by
    // mistake.
    st->animateNext = false;
    VKScene next = st->root->scene(width, height);
    // A change in the middle of a fade starts over from the scene showing now; the older one is
    // dropped. Full alpha lets a draw before the first tick still show the old scene.
    if (fade) {
        st->fadingOut = std::move(st->surface.scene);
        st->fadeStart = 0;
        st->fadeAlpha = 1;
    }
    st->surface.scene = std::move(next);
    // The root fills the view; its own size request stays the view's.
    liveSyncControls(&st->surface);
    gtk_widget_queue_draw(st->surface.area);
    st->built = true;
    // Comes last because it reads both the new scene and the fade set up above.
    liveUpdateTick(st);
}

// Any number of changes before the next idle turn end in one layout.
void liveScheduleLayout(LiveViewState *st) {
    if (st->pendingLayout)
        return;
    st->pendingLayout = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto *st = static_cast<LiveViewState *>(data);
            // Cleared before the layout runs: liveLayout would otherwise remove the source it is
            // being called from, and a change made during the layout could not queue another.
            st->pendingLayout = 0;
            liveLayout(st);
            return G_SOURCE_REMOVE;
        },
        st);
}

// Reached from both unmapping and destruction; the flag makes the second call do nothing.
void liveDisappear(LiveViewState *st) {
    if (!st->appeared)
        return;
    st->appeared = false;
    st->root->disappear();
}

} // namespace

namespace VKWizardLiveView {

GtkWidget *make(std::unique_ptr<VKPermissionWizardView> root, int width, int height) {
    auto *st = new LiveViewState();
    st->root = std::move(root);
    liveInitSurface(&st->surface, st);
    GtkWidget *view = st->surface.overlay;
    gtk_widget_set_size_request(view, width, height);
    // Ties the state to the view: clearing the object data ends the root and frees everything. The
    // queued layout is removed first because it holds a plain pointer to the state.
    g_object_set_data_full(G_OBJECT(view), kLiveViewKey, st, [](gpointer p) {
        auto *st = static_cast<LiveViewState *>(p);
        if (st->pendingLayout)
            g_source_remove(st->pendingLayout);
        // The settings object outlives the view, so a handler left on it would be called with
        // freed state.
        if (st->settings && st->settingsHandler)
            g_signal_handler_disconnect(st->settings, st->settingsHandler);
        liveDisappear(st);
        st->root->onChange = nullptr;
        delete st;
    });
    // Changes may pile up before the layout, and one animated change among them is enough for a
    // fade.
    st->root->onChange = [st](bool animated) {
        st->animateNext = st->animateNext || animated;
        liveScheduleLayout(st);
    };

    // The layout adds and moves widgets, so it waits for an idle turn and does not run inside the
    // size allocation that sends this signal.
    g_signal_connect(st->surface.area, "resize",
                     G_CALLBACK(+[](GtkDrawingArea *, int, int, gpointer data) {
                         liveScheduleLayout(static_cast<LiveViewState *>(data));
                     }),
                     st);
    // The display's style rules are installed here because realizing is when the view is sure to
    // be on its display.
    g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         liveInstallHitStyle(gtk_widget_get_display(w));
                     }),
                     nullptr);
    // The scene follows the window's appearance when the desktop's changes.
    st->settings = gtk_settings_get_default();
    // Connected swapped, so the callback gets the state as its first argument. The layout it
    // queues asks the window for its appearance again.
    if (st->settings)
        st->settingsHandler = g_signal_connect_swapped(
            st->settings, "notify::gtk-application-prefer-dark-theme",
            G_CALLBACK(+[](gpointer data) { liveScheduleLayout(static_cast<LiveViewState *>(data)); }),
            st);
    g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         auto *st = liveState(w);
                         if (!st)
                             return;
                         // The order counts: the root learns the appearance, then that it appears,
                         // and only then is asked for a scene, so the first scene already reflects
                         // both.
                         st->root->setDark(liveWindowIsDark(st));
                         if (!st->appeared) {
                             st->appeared = true;
                             st->root->appear();
                         }
                         liveLayout(st);
                     }),
                     nullptr);
    g_signal_connect(view, "unmap", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         auto *st = liveState(w);
                         if (!st)
                             return;
                         // Mapping the view again calls appear() again, so hiding and showing a
                         // window gives the root a matching pair each time.
                         liveDisappear(st);
                         liveUpdateTick(st);
                     }),
                     nullptr);

    // Return presses the default control unless a focused control takes it.
    GtkEventController *keys = gtk_shortcut_controller_new();
    // Managed scope lets the window handle the shortcut, so it works without the focus being
    // inside this view.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_MANAGED);
    GtkShortcutAction *pressDefault = gtk_callback_action_new(
        +[](GtkWidget *w, GVariant *, gpointer) -> gboolean {
            auto *st = liveState(w);
            if (!st)
                return FALSE;
            const std::function<void()> *found = nullptr;
            // Takes itself as an argument so that it can recurse. The first enabled default
            // control with an action wins, the outer scene's controls before those in its scrolls.
            const auto look = [&](const VKScene &scene, auto &&self) -> void {
                for (const auto &c : scene.controls)
                    if (!found && c.isDefault && c.enabled && c.action)
                        found = &c.action;
                for (const auto &s : scene.scrolls)
                    self(s.content, self);
            };
            look(st->surface.scene, look);
            // FALSE leaves the key unhandled, so it can still do something elsewhere.
            if (!found)
                return FALSE;
            // Copied because found points into the scene, which the action may replace.
            auto action = *found;
            action();
            return TRUE;
        },
        nullptr, nullptr);
    // Each shortcut takes over one reference to the action, hence the extra one per key; the
    // reference from its creation is dropped after the loop. No modifier is allowed, so
    // Shift+Return does not match.
    for (guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter})
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys),
            gtk_shortcut_new(gtk_keyval_trigger_new(key, GdkModifierType(0)),
                             GTK_SHORTCUT_ACTION(g_object_ref(pressDefault))));
    g_object_unref(pressDefault);
    gtk_widget_add_controller(view, keys);
    return view;
}

VKPermissionWizardView *rootOf(GtkWidget *view) {
    auto *st = liveState(view);
    return st ? st->root.get() : nullptr;
}

// The pointer goes to the live scene, whose content the next layout replaces, so do not keep it
// across one.
const VKScene *sceneOf(GtkWidget *view) {
    auto *st = liveState(view);
    return st && st->built ? &st->surface.scene : nullptr;
}

// Also cancels a queued layout. A view with neither a size nor a size request is left as it was.
void layoutNow(GtkWidget *view) {
    if (auto *st = liveState(view))
        liveLayout(st);
}

// Searches the outer surface before its scrolls, so the outer widget is returned when both use the
// id. Disabled controls have no widget and give null.
GtkWidget *controlWidget(GtkWidget *view, const std::string &id) {
    auto *st = liveState(view);
    if (!st)
        return nullptr;
    const auto find = [&](LiveSurface &surface, auto &&self) -> GtkWidget * {
        if (auto found = surface.controls.find(id); found != surface.controls.end())
            return found->second;
        for (auto &inner : surface.scrollSurfaces)
            if (GtkWidget *w = self(*inner, self))
                return w;
        return nullptr;
    };
    return find(st->surface, find);
}

// Reads what liveDescribe stored on the widget; any other widget, or null, gives an empty string.
std::string accessibleName(GtkWidget *control) {
    const char *name =
        control ? static_cast<const char *>(g_object_get_data(G_OBJECT(control), kLiveNameKey))
                : nullptr;
    return name ? name : "";
}

// The tick also runs for a cross-fade, so this can be true for a moment with no turning arc in the
// scene.
bool isTurning(GtkWidget *view) {
    auto *st = liveState(view);
    return st && st->tick != 0;
}

} // namespace VKWizardLiveView
