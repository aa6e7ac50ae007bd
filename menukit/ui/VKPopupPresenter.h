#pragma once
// Floating content that belongs to a control — a picker's option list — in
// a borderless, transparent panel over the window holding the control. One
// shared presenter shows at most one popup: it places the panel against the
// anchor, watches for the events that end it and tells the owner once, with
// a reason (VKPopupClose), after it is gone. Every popup gets a token; a
// close request carrying an earlier popup's token is ignored.
//
// The panel takes the keyboard (it is the key window while it shows) but the
// window it belongs to stays the one the application works with: the panel
// is transient for it (window lists pass it over), has no decorations,
// follows it when it moves, and hands key status back to it on a dismissal. X11 has no
// panel that takes keys without activating, so "key but never main" is kept
// by that arrangement rather than by the window system. Main thread only.
#include "menukit/VKGeometry.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/VKPopupClose.h"
#include "platform/gtk/Windows.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

// Names the control a popup belongs to: a weak handle on its widget.
class VKAnchor {
public:
    VKAnchor();
    ~VKAnchor();
    VKAnchor(const VKAnchor&) = delete;
    VKAnchor& operator=(const VKAnchor&) = delete;

    void setView(GtkWidget* view);
    GtkWidget* view() const;
    // The window holding the view, or null when it is gone or not in a realized window.
    GtkWindow* window() const;
    // The view's bounds on the screen; none when it is gone or not in a window.
    std::optional<VKRect> screenRect() const;

private:
    GWeakRef view_;
};

class VKPopupPresenter {
public:
    using Content = std::function<GtkWidget*()>;
    using OnClose = std::function<void(VKPopupClose)>;

    static VKPopupPresenter& shared();
    VKPopupPresenter();
    ~VKPopupPresenter();
    VKPopupPresenter(const VKPopupPresenter&) = delete;
    VKPopupPresenter& operator=(const VKPopupPresenter&) = delete;

    // Shows the content (built once, here) against `rect` (screen
    // coordinates) over `parent`, first closing any showing popup with
    // `replaced`. Returns the popup's token.
    int present(const VKRect& rect, GtkWindow* parent, const VKMenuStyle& style,
                VKColorScheme scheme, double minWidth, OnClose onClose, const Content& content);
    // The same against an anchor. An anchor with no window shows nothing:
    // the callback hears `dismissed` before this returns, and a token is
    // still used up and returned.
    int present(const VKAnchor& anchor, const VKMenuStyle& style, VKColorScheme scheme,
                double minWidth, OnClose onClose, const Content& content);
    // Closes the showing popup when the token is absent or current; else nothing.
    void close(VKPopupClose reason, std::optional<int> token);
    void dismiss(int token) { close(VKPopupClose::dismissed, token); }
    // Resizes the showing panel to its content's current natural size.
    void refit();

    GtkWindow* panel() const { return panel_; }
    int currentToken() const { return ledger_.current; }
    std::optional<VKRect> anchorRect() const { return anchorRect_; }

private:
    void detach();
    GtkWindow* parent() const;
    void followParent();
    static VKSize fittingSize(GtkWidget* root);

    GtkWindow* panel_ = nullptr; // owned
    GtkWidget* content_ = nullptr;
    GtkWidget* surface_ = nullptr;
    GWeakRef parent_;
    std::optional<VKRect> anchorRect_;
    std::optional<platform::gtk::Rect> parentFrame_;
    OnClose onClose_;
    std::unique_ptr<platform::gtk::WindowWatch> watch_;
    unsigned long activeHandler_ = 0;
    unsigned fadeTick_ = 0;
    bool wasKey_ = false;
    VKPopupLedger ledger_;
};
