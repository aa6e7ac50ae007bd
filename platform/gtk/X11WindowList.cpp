#include "platform/gtk/X11WindowList.h"

#include "platform/gtk/X11Property.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

// The atoms the list reads, interned once per display in one round trip.
enum WindowListAtom {
    kStackingAtom,
    kPidAtom,
    kStateAtom,
    kStateAboveAtom,
    kStateBelowAtom,
    kStateHiddenAtom,
    kTypeAtom,
    kTypeDesktopAtom,
    kTypeDockAtom,
    kTypeNotificationAtom,
    kTypeDropdownMenuAtom,
    kTypePopupMenuAtom,
    kTypeTooltipAtom,
    kTypeComboAtom,
    kTypeDndAtom,
    kTypeMenuAtom,
    kTypeUtilityAtom,
    kTypeToolbarAtom,
    kTypeSplashAtom,
    kTypeNormalAtom,
    kTypeDialogAtom,
    kFrameExtentsAtom,
    kGtkFrameExtentsAtom,
    kNameAtom,
    kUtf8StringAtom,
    kWindowListAtomCount
};

constexpr std::array<const char *, kWindowListAtomCount> kWindowListAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",
    "_NET_WM_NAME",
    "UTF8_STRING",
};

std::vector<unsigned long> listedLongs(Display *dpy, Window w, Atom property, Atom type) {
    return x11Items(dpy, w, property, type);
}

// The class part of WM_CLASS; none when the window carries no WM_CLASS.
std::optional<std::string> listedClass(Display *dpy, Window w) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(dpy, w, &hint))
        return std::nullopt;
    std::string owner = hint.res_class ? hint.res_class : "";
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return owner;
}

// A text property in UTF-8 (_NET_WM_NAME); none when the window lacks it.
std::optional<std::string> listedUtf8(Display *dpy, Window w, Atom property, Atom utf8) {
    if (property == None || utf8 == None)
        return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(dpy, w, property, 0, 1 << 14, False, utf8, &actual, &format, &count,
                           &after, &data) == Success &&
        actual == utf8 && format == 8 && data)
        text = std::string(reinterpret_cast<const char *>(data), count);
    if (data)
        XFree(data);
    return text;
}

// WM_NAME in any of its encodings, converted to UTF-8.
std::string listedLegacyName(Display *dpy, Window w) {
    XTextProperty property{};
    if (!XGetWMName(dpy, w, &property) || !property.value)
        return "";
    std::string name;
    char **list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(dpy, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            name = list[0];
        XFreeStringList(list);
    }
    XFree(property.value);
    return name;
}

// Left, right, top, bottom, when the property holds all four.
std::optional<std::array<long, 4>> listedExtents(Display *dpy, Window w, Atom property) {
    auto items = listedLongs(dpy, w, property, XA_CARDINAL);
    if (items.size() < 4)
        return std::nullopt;
    return std::array<long, 4>{static_cast<long>(items[0]), static_cast<long>(items[1]),
                               static_cast<long>(items[2]), static_cast<long>(items[3])};
}

class X11WindowList final : public platform::WindowList {
public:
    std::vector<ListedWindow> frontToBack() override {
        std::vector<ListedWindow> out;
        GdkDisplay *display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return out;
        Display *dpy = gdk_x11_display_get_xdisplay(display);
        internAtoms(dpy);
        Window root = DefaultRootWindow(dpy);
        // A window may go away between the listing and the reading of its
        // properties; the errors that causes are dropped, the window with them.
        gdk_x11_display_error_trap_push(display);
        bool managed = true;
        std::vector<Window> order; // bottom to top
        for (unsigned long w : listedLongs(dpy, root, atoms_[kStackingAtom], XA_WINDOW))
            order.push_back(static_cast<Window>(w));
        if (order.empty()) {
            managed = false;
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(dpy, root, &r, &parent, &children, &n) && children)
                order.assign(children, children + n);
            if (children)
                XFree(children);
        }
        out.reserve(order.size());
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (auto listed = read(dpy, root, *it, managed))
                out.push_back(std::move(*listed));
        gdk_x11_display_error_trap_pop_ignored(display);
        return out;
    }

private:
    void internAtoms(Display *dpy) {
        if (atomsDisplay_ == dpy)
            return;
        std::array<char *, kWindowListAtomCount> names{};
        for (size_t i = 0; i < names.size(); ++i)
            names[i] = const_cast<char *>(kWindowListAtomNames[i]);
        if (!XInternAtoms(dpy, names.data(), kWindowListAtomCount, False, atoms_.data()))
            atoms_.fill(None);
        atomsDisplay_ = dpy;
    }

    bool hasAtom(const std::vector<unsigned long> &items, WindowListAtom which) const {
        for (unsigned long item : items)
            if (atoms_[which] != None && item == atoms_[which])
                return true;
        return false;
    }

    // The layer of a window by its type (the first type the list knows, as
    // the window names its types in order of preference); none for the
    // desktop's background. The state's "above" and "below" come on top.
    std::optional<int> layerOf(Display *dpy, Window w, bool overrideRedirect) const {
        int layer = overrideRedirect ? WindowLayer::popUpMenu : WindowLayer::normal;
        for (unsigned long type : listedLongs(dpy, w, atoms_[kTypeAtom], XA_ATOM)) {
            auto is = [&](WindowListAtom which) {
                return atoms_[which] != None && type == atoms_[which];
            };
            if (is(kTypeDesktopAtom))
                return std::nullopt;
            if (is(kTypeDockAtom)) {
                layer = WindowLayer::dock;
            } else if (is(kTypeNotificationAtom)) {
                layer = WindowLayer::notification;
            } else if (is(kTypeDropdownMenuAtom) || is(kTypePopupMenuAtom) ||
                       is(kTypeTooltipAtom) || is(kTypeComboAtom) || is(kTypeDndAtom)) {
                layer = WindowLayer::popUpMenu;
            } else if (is(kTypeUtilityAtom) || is(kTypeToolbarAtom) || is(kTypeSplashAtom) ||
                       is(kTypeMenuAtom)) {
                layer = WindowLayer::floating;
            } else if (is(kTypeNormalAtom) || is(kTypeDialogAtom)) {
                layer = overrideRedirect ? WindowLayer::popUpMenu : WindowLayer::normal;
            } else {
                continue; // a type of another desktop's own: the next one says it
            }
            break;
        }
        return layer;
    }

    // The properties a window carries, listed in one request, so that only
    // those present are read (each read is a round trip to the server).
    struct CarriedProperties {
        std::vector<Atom> atoms;
        bool has(Atom atom) const {
            return atom != None && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
        }
    };
    static CarriedProperties carried(Display *dpy, Window w) {
        CarriedProperties out;
        int count = 0;
        if (Atom *atoms = XListProperties(dpy, w, &count)) {
            out.atoms.assign(atoms, atoms + count);
            XFree(atoms);
        }
        return out;
    }

    bool namesOwner(const CarriedProperties &props) const {
        return props.has(XA_WM_CLASS) || props.has(atoms_[kPidAtom]);
    }

    // A root child that names no owner is a window manager's frame: its
    // client (the child that carries WM_CLASS or a pid) says whose it is.
    Window clientIn(Display *dpy, Window w, CarriedProperties &props, int depth = 0) const {
        if (namesOwner(props))
            return w;
        if (depth >= 2)
            return 0;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy, w, &r, &parent, &children, &n) && children)
            for (unsigned i = n; i > 0 && !found; --i) {
                CarriedProperties childProps = carried(dpy, children[i - 1]);
                found = clientIn(dpy, children[i - 1], childProps, depth + 1);
                if (found)
                    props = std::move(childProps);
            }
        if (children)
            XFree(children);
        return found;
    }

    // One window of the list; none when it is not on the screen or is the
    // desktop's background.
    std::optional<ListedWindow> read(Display *dpy, Window root, Window w, bool managed) const {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.c_class == InputOnly ||
            attrs.map_state != IsViewable)
            return std::nullopt;
        // On a managed display the listed window is the client; without a
        // manager a root child may still be a frame around one.
        CarriedProperties props = carried(dpy, w);
        Window client = w;
        if (!managed) {
            CarriedProperties found = props;
            if (Window inner = clientIn(dpy, w, found)) {
                client = inner;
                props = std::move(found);
            }
        }
        std::vector<unsigned long> state;
        if (props.has(atoms_[kStateAtom]))
            state = listedLongs(dpy, client, atoms_[kStateAtom], XA_ATOM);
        if (hasAtom(state, kStateHiddenAtom))
            return std::nullopt;
        std::optional<int> layer =
            attrs.override_redirect ? WindowLayer::popUpMenu : WindowLayer::normal;
        if (props.has(atoms_[kTypeAtom]))
            layer = layerOf(dpy, client, attrs.override_redirect);
        if (!layer)
            return std::nullopt;
        if (hasAtom(state, kStateAboveAtom) && *layer < WindowLayer::floating)
            layer = WindowLayer::floating;
        else if (hasAtom(state, kStateBelowAtom) && *layer == WindowLayer::normal)
            layer = WindowLayer::below;

        ListedWindow out;
        out.id = static_cast<std::uint64_t>(client);
        if (props.has(atoms_[kPidAtom])) {
            auto pid = listedLongs(dpy, client, atoms_[kPidAtom], XA_CARDINAL);
            out.pid = pid.empty() ? 0 : static_cast<long>(pid.front());
        }
        if (props.has(XA_WM_CLASS))
            out.owner = listedClass(dpy, client).value_or("");
        if (props.has(atoms_[kNameAtom]))
            out.title = listedUtf8(dpy, client, atoms_[kNameAtom], atoms_[kUtf8StringAtom]).value_or("");
        if (out.title.empty() && props.has(XA_WM_NAME))
            out.title = listedLegacyName(dpy, client);
        out.layer = *layer;

        // A root child's place is already in root coordinates; a managed
        // client sits inside its frame.
        double x = attrs.x, y = attrs.y;
        if (managed) {
            int rx = 0, ry = 0;
            Window child = 0;
            if (!XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child))
                return std::nullopt;
            x = rx - attrs.border_width;
            y = ry - attrs.border_width;
        }
        double width = attrs.width + 2.0 * attrs.border_width;
        double height = attrs.height + 2.0 * attrs.border_width;
        if (managed && props.has(atoms_[kFrameExtentsAtom])) {
            // The manager's frame around the client.
            if (auto frame = listedExtents(dpy, client, atoms_[kFrameExtentsAtom])) {
                x -= (*frame)[0];
                y -= (*frame)[2];
                width += (*frame)[0] + (*frame)[1];
                height += (*frame)[2] + (*frame)[3];
            }
        }
        // A client-side shadow is drawn inside the window but is not part of
        // what the person sees as the window.
        if (client == w && props.has(atoms_[kGtkFrameExtentsAtom])) {
            if (auto shadow = listedExtents(dpy, client, atoms_[kGtkFrameExtentsAtom])) {
                x += (*shadow)[0];
                y += (*shadow)[2];
                width -= (*shadow)[0] + (*shadow)[1];
                height -= (*shadow)[2] + (*shadow)[3];
            }
        }
        out.x = x;
        out.y = y;
        out.width = width;
        out.height = height;
        return out;
    }

    Display *atomsDisplay_ = nullptr;
    std::array<Atom, kWindowListAtomCount> atoms_{};
};

} // namespace

std::shared_ptr<platform::WindowList> makeX11WindowList() {
    return std::make_shared<X11WindowList>();
}

} // namespace platform::gtk
