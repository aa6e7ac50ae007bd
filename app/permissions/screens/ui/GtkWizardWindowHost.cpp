/*
 * Shows the permission wizard in a GTK window and answers the wizard's questions about screens,
 * activation and reduced motion. The host builds the content and wraps it in a window object that
 * converts between bottom-left screen coordinates and the top-left ones GTK windows are placed
 * with. Screens come from the drag helper's host, so wizard and helper share one coordinate
 * system. The title bar's button, Escape and close() all end in the close-request handler, which
 * runs the will-close callback before the toolkit destroys the window.
 */
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"

#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/ui/GtkLossNoticePoster.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "app/permissions/screens/ui/VKWizardLiveView.h"
#include "platform/gtk/Painter.h"
#include "platform/gtk/Windows.h"

#include <gdk/x11/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The GTK window carries a pointer to its C++ object under this key; the destructor clears it so
// it cannot dangle.
constexpr const char *kWizardWindowKey = "vk-wizard-window";

// The height screen coordinates flip against: the first screen's.
double wizardPrimaryHeight() {
    const auto screens = VKPermissionDragHelper::host().screens();
    return screens.empty() ? 0 : screens.front().frame.height;
}

bool wizardOnX11() {
    GdkDisplay *display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

// Cairo delivers the PNG in several pieces, in order; each is appended to the string passed as
// closure.
cairo_status_t appendWizardPng(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The content's size is the stored truth; the frame is that size plus what chrome() measures. The
// object holds its own reference to the GTK window, because a close may destroy the window before
// this object goes.
class GtkWizardWindow final : public VKWizardWindow {
public:
    GtkWizardWindow(const std::string &title, double width, double height,
                    std::unique_ptr<VKPermissionWizardView> root)
        : contentWidth_(width), contentHeight_(height) {
        window_ = GTK_WINDOW(gtk_window_new());
        g_object_ref(window_);
        gtk_window_set_title(window_, title.c_str());
        gtk_window_set_resizable(window_, FALSE);
        // A flat title bar over content that fills the window; the title is
        // kept for the window list and screen readers but not shown.
        titleBar_ = gtk_header_bar_new();
        gtk_header_bar_set_title_widget(GTK_HEADER_BAR(titleBar_), gtk_label_new(""));
        gtk_widget_add_css_class(titleBar_, "flat");
        gtk_window_set_titlebar(window_, titleBar_);
        const int w = int(std::lround(width)), h = int(std::lround(height));
        // Noted before the next statement moves root away, after which it would test as null.
        // snapshot() relies on it to refuse a window with blank content.
        hasRoot_ = root != nullptr;
        content_ = root ? VKWizardLiveView::make(std::move(root), w, h)
                        : platform::gtk::newPainterView([](cairo_t *, double, double) {}, w, h);
        gtk_window_set_child(window_, content_);
        gtk_window_set_default_size(window_, int(std::lround(width)), int(std::lround(height)));
        g_object_set_data(G_OBJECT(window_), kWizardWindowKey, this);
        g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
        // Escape closes the guide as it closes the application's panels, the
        // same close as the title bar's button (the record is written).
        GtkEventController *keys = gtk_shortcut_controller_new();
        gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys),
                                          GTK_SHORTCUT_SCOPE_MANAGED);
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys),
            gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                             gtk_named_action_new("window.close")));
        gtk_widget_add_controller(GTK_WIDGET(window_), keys);
        // Realized now, so that what it draws around the content is known
        // before it is first placed.
        gtk_widget_realize(GTK_WIDGET(window_));
    }

    ~GtkWizardWindow() override {
        // Disconnected first, so that no signal can reach an object that is being torn down.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_set_data(G_OBJECT(window_), kWizardWindowKey, nullptr);
        // Once closing_ is set the toolkit destroys the window itself after onCloseRequest
        // returns, so destroying it here as well would be one time too many.
        if (!closing_)
            gtk_window_destroy(window_);
        g_object_unref(window_);
    }

    GtkWizardWindow(const GtkWizardWindow &) = delete;
    GtkWizardWindow &operator=(const GtkWizardWindow &) = delete;

    GtkWindow *gtkWindow() const { return window_; }
    GtkWidget *content() const { return content_; }

    std::string title() const override {
        const char *title = gtk_window_get_title(window_);
        return title ? title : "";
    }

    VKRect frame() const override {
        // The real position is preferred, flipped to a bottom-left origin: on a screen 1080 high,
        // a window 500 high at top 200 has y = 1080 - 200 - 500 = 380.
        if (const auto placed = platform::gtk::frameOf(window_)) {
            const double primary = wizardPrimaryHeight();
            return {placed->x, primary - placed->y - placed->height, placed->width, placed->height};
        }
        // Where the position cannot be read, the answer is the origin last asked for and the size
        // worked out from the content.
        const VKSize around = chrome();
        return {origin_.x, origin_.y, contentWidth_ + around.width, contentHeight_ + around.height};
    }

    VKRect contentRect() const override {
        // Content and frame are taken to share their lower-left corner, with the title bar's
        // height coming off the top. frameForContentRect() makes the same assumption, so the two
        // undo each other.
        const VKRect whole = frame();
        return {whole.x, whole.y, contentWidth_, contentHeight_};
    }

    VKRect frameForContentRect(const VKRect &content) const override {
        const VKSize around = chrome();
        return {content.x, content.y, content.width + around.width, content.height + around.height};
    }

    void setFrame(const VKRect &frame, bool) override {
        // The desktop moves windows without animation of ours.
        const VKSize around = chrome();
        // The frame includes the surroundings, so they come off first: a frame of 640 by 520 with
        // 0 by 40 around it leaves content of 640 by 480. A frame smaller than its surroundings
        // gives 0, not a negative size.
        contentWidth_ = std::max(0.0, frame.width - around.width);
        contentHeight_ = std::max(0.0, frame.height - around.height);
        // Remembered for frame(), which falls back on it when the real position is unknown.
        origin_ = frame;
        // The user cannot resize this window, so its size is driven by what the content requests.
        gtk_widget_set_size_request(content_, int(std::lround(contentWidth_)),
                                    int(std::lround(contentHeight_)));
        gtk_window_set_default_size(window_, int(std::lround(contentWidth_)),
                                    int(std::lround(contentHeight_)));
        // Where windows cannot be placed, only the size takes effect and the desktop decides the
        // position.
        if (platform::gtk::canPlaceWindows()) {
            const double top = wizardPrimaryHeight() - frame.maxY();
            platform::gtk::setFrame(window_,
                                    platform::gtk::Rect{frame.x, top, frame.width, frame.height});
        }
    }

    void center() override {
        const auto main = VKPermissionDragHelper::host().mainScreen();
        if (!main)
            return;
        const VKRect visible = main->visibleFrame;
        const VKSize around = chrome();
        const double width = contentWidth_ + around.width, height = contentHeight_ + around.height;
        // Centred in the visible part of the screen and not the whole of it. For a visible area of
        // 1920 by 1040 at (0, 0) and a window of 640 by 520, the origin is (960 - 320, 520 - 260)
        // = (640, 260).
        setFrame({std::round(visible.midX() - width / 2), std::round(visible.midY() - height / 2),
                  width, height},
                 false);
    }

    void makeKeyAndOrderFront() override {
        gtk_window_present(window_);
        platform::gtk::makeKey(window_);
    }

    void orderFrontWithoutActivating() override {
        // The user time below is set on the surface, which exists only after realizing, and must
        // be there before the window maps.
        if (!gtk_widget_get_realized(GTK_WIDGET(window_)))
            gtk_widget_realize(GTK_WIDGET(window_));
        // A window that says it was never used is not given the focus when
        // it maps.
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_));
        if (surface && wizardOnX11() && GDK_IS_X11_SURFACE(surface))
            gdk_x11_surface_set_user_time(surface, 0);
        gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
        platform::gtk::raise(window_);
    }

    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

    void close() override {
        if (closing_)
            return;
        // Goes through close-request like the title bar's button, so the will-close callback runs
        // here too. The check above makes a repeated call, even one from inside that callback, do
        // nothing.
        gtk_window_close(window_);
    }

    void setOnWillClose(std::function<void()> handler) override {
        onWillClose_ = std::move(handler);
    }

    std::optional<VKPermissionDragHelper::Screen> screen() const override {
        return VKPermissionDragHelper::chooseScreen(VKPermissionDragHelper::host().screens(),
                                                    frame(),
                                                    VKPermissionDragHelper::host().mainScreen());
    }

    std::optional<VKDragPicture> snapshot(const VKRect &rect) override {
        if (!hasRoot_ || rect.width <= 0 || rect.height <= 0)
            return std::nullopt;
        // The scene as it shows now; laid out first when it has not been.
        if (!VKWizardLiveView::sceneOf(content_))
            VKWizardLiveView::layoutNow(content_);
        const VKScene *scene = VKWizardLiveView::sceneOf(content_);
        if (!scene)
            return std::nullopt;
        // Rounded up so that a partial pixel at the edge is not cut off: a width of 40.2 gets 41
        // pixels. The picture still reports the exact size asked for.
        const int width = int(std::ceil(rect.width)), height = int(std::ceil(rect.height));
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return std::nullopt;
        }
        cairo_t *cr = cairo_create(surface);
        // Shifts the scene so that the rectangle's corner lands on the image's (0, 0); whatever
        // falls outside the image is clipped.
        cairo_translate(cr, -rect.x, -rect.y);
        VKScenePainter::paint(cr, *scene);
        cairo_destroy(cr);
        VKDragPicture picture{rect.width, rect.height, {}};
        const cairo_status_t written =
            cairo_surface_write_to_png_stream(surface, appendWizardPng, &picture.png);
        cairo_surface_destroy(surface);
        // A partly written PNG is thrown away, so callers get either a whole picture or none.
        if (written != CAIRO_STATUS_SUCCESS || picture.png.empty())
            return std::nullopt;
        return picture;
    }

private:
    // What the window adds around its content: the title bar, and the border
    // the toolkit draws around a window that draws its own title bar (wider
    // without a compositor). Measured on the realized window, whose style
    // is settled.
    VKSize chrome() const {
        // Takes the natural size of the window less that of its content, with each height measured
        // for the matching width. A window of 640 by 527 around content of 640 by 480 gives 0 by
        // 47.
        int windowWidth = 0, windowHeight = 0, contentWidth = 0, contentHeight = 0;
        gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_HORIZONTAL, -1, nullptr,
                           &windowWidth, nullptr, nullptr);
        gtk_widget_measure(content_, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &contentWidth,
                           nullptr, nullptr);
        gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_VERTICAL, windowWidth, nullptr,
                           &windowHeight, nullptr, nullptr);
        gtk_widget_measure(content_, GTK_ORIENTATION_VERTICAL, contentWidth, nullptr,
                           &contentHeight, nullptr, nullptr);
        return {double(std::max(0, windowWidth - contentWidth)),
                double(std::max(0, windowHeight - contentHeight))};
    }

    static gboolean onCloseRequest(GtkWindow *, gpointer data) {
        auto *self = static_cast<GtkWizardWindow *>(data);
        // Set before the callback runs: a close() made from it then returns at once, and a
        // destructor run from it leaves the window to the toolkit. Nothing may touch self after
        // the callback, since it may be gone.
        self->closing_ = true;
        // The handler may drop this window (and itself): run a copy.
        auto handler = self->onWillClose_;
        if (handler)
            handler();
        return FALSE; // let the window close
    }

    GtkWindow *window_ = nullptr;
    GtkWidget *titleBar_ = nullptr;
    GtkWidget *content_ = nullptr;
    bool hasRoot_ = false;
    double contentWidth_;
    double contentHeight_;
    // The frame last passed to setFrame(); only its x and y are read.
    VKRect origin_;
    bool closing_ = false;
    std::function<void()> onWillClose_;
};

class GtkWizardWindowHost final : public VKWizardWindowHost {
public:
    explicit GtkWizardWindowHost(GtkWizardWindowSources sources) : sources_(std::move(sources)) {}

    std::unique_ptr<VKWizardWindow> makeWindow(const std::string &title, double width,
                                               double height) override {
        // GTK is opened on demand, and null is returned when that fails, as it does without a
        // display.
        if (!gtk_is_initialized() && !gtk_init_check())
            return nullptr;
        // The content is asked for once per window, so windows do not share a root. Without a
        // source the window is made blank.
        auto root = sources_.content ? sources_.content() : nullptr;
        return std::make_unique<GtkWizardWindow>(title, width, height, std::move(root));
    }

    std::vector<VKPermissionDragHelper::Screen> screens() override {
        return VKPermissionDragHelper::host().screens();
    }

    std::optional<VKPermissionDragHelper::Screen> mainScreen() override {
        return VKPermissionDragHelper::host().mainScreen();
    }

    ObserverToken observeBecameActive(std::function<void()> handler) override {
        // With no application to watch, the handler is dropped and the token is 0.
        if (!sources_.application)
            return 0;
        return sources_.application().observe(platform::AppEvent::appBecameActive,
                                              std::move(handler));
    }

    void removeObserver(ObserverToken token) override {
        if (sources_.application)
            sources_.application().removeObserver(token);
    }

    bool reduceMotion() override {
        // The settings are asked for only once GTK is up; without them motion counts as not
        // reduced.
        GtkSettings *settings = gtk_is_initialized() ? gtk_settings_get_default() : nullptr;
        if (!settings)
            return false;
        gboolean enabled = TRUE;
        g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
        return !enabled;
    }

private:
    GtkWizardWindowSources sources_;
};

} // namespace

// Reads the wizard's configuration at the time of the call, so later changes do not reach a root
// already made. A missing brand becomes a default one, and closing goes through the wizard, not
// straight to the window.
std::unique_ptr<VKPermissionWizardView> makeConfiguredWizardRoot() {
    VKPermissionWizardView::Config config;
    config.brand = VKPermissionWizard::brand().value_or(VKWizardBrand{});
    config.product = VKPermissionWizard::product();
    config.permissions = VKPermissionWizard::configuredPermissions();
    config.onClose = [] { VKPermissionWizard::close(); };
    config.style = VKWizardStyles::current();
    return std::make_unique<VKPermissionWizardView>(std::move(config));
}

std::shared_ptr<VKWizardWindowHost> makeGtkWizardWindowHost(GtkWizardWindowSources sources) {
    return std::make_shared<GtkWizardWindowHost>(std::move(sources));
}

void installGtkPermissionWindow(GtkWizardWindowSources sources) {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset, and either display is enough. With
    // neither, the window host already in place is kept.
    if ((x11 && *x11) || (wayland && *wayland))
        VKPermissionWizard::setWindowHost(makeGtkWizardWindowHost(std::move(sources)));
    // The notice needs no display, only the application on the session bus.
    VKLossNotice::setPoster(makeGtkLossNoticePoster());
}

// The cast tells this host's windows from others, which give null. The pointer is borrowed and
// holds only as long as the wizard window object lives.
GtkWindow *gtkWindowOfWizard(VKWizardWindow &window) {
    auto *gtk = dynamic_cast<GtkWizardWindow *>(&window);
    return gtk ? gtk->gtkWindow() : nullptr;
}

// The view belongs to the GTK window and no reference is added, so a caller keeping it past the
// close needs one of its own.
GtkWidget *liveViewOfWizard(VKWizardWindow &window) {
    auto *gtk = dynamic_cast<GtkWizardWindow *>(&window);
    return gtk ? gtk->content() : nullptr;
}
