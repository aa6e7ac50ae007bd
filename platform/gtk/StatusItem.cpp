/*
 * Publishes a tray icon and its menu as two D-Bus objects and answers the host's calls on them.
 * Setters only store state and emit a signal without the new value; the host then reads the
 * property back, and the answer is worked out at that moment from the stored fields. Menu rows
 * live in one flat table whose index is the id the host sends back with a click. Opening the menu
 * can rebuild that table, after which earlier ids may name other rows. The callbacks run inside
 * the D-Bus handler, after the reply has been sent.
 */
#include "platform/gtk/StatusItem.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform::gtk {
namespace {

// A host that is told only a bus name looks for the item at this well-known path. The menu's path
// is free to choose, because the host reads it from the Menu property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr int kStatusIconSide = StatusItem::iconSide;

// GDBus checks incoming calls against this description before the handlers run, so onMethod can
// unpack arguments without testing their types. The order of the two interfaces matters: start()
// takes the first for the item's path and the second for the menu's. A method or property added
// here also needs a branch in onMethod or onGetProperty.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewToolTip"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
  </interface>
</node>)XML";

// Its own address is the user data of the D-Bus callbacks, so an instance must stay where it is
// from start() until its destructor has withdrawn them.
class DBusStatusItem final : public StatusItem {
public:
    // The tooltip copies the member title_, not the parameter, which has already been moved from;
    // this relies on title_ being declared before toolTip_.
    DBusStatusItem(std::string id, std::string title, std::string icon, std::function<void()> activate,
                   std::vector<StatusMenuEntry> menu)
        : id_(std::move(id)), title_(std::move(title)), icon_(std::move(icon)), toolTip_(title_),
          activate_(std::move(activate)) {
        setMenu(std::move(menu));
        static int counter = 0;
        // The process id and a counter shared by all items keep names apart: the first item of
        // process 1234 is "org.kde.StatusNotifierItem-1234-1", its second ends in "-2".
        busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }

    // Also runs after a start() that gave up halfway, hence the test on each handle. The watch and
    // the object registrations carry a raw pointer to this item, so they are withdrawn here, the
    // registrations while the connection reference is still held.
    ~DBusStatusItem() override {
        if (watcherWatch_) g_bus_unwatch_name(watcherWatch_);
        if (connection_) {
            for (guint reg : registrations_) g_dbus_connection_unregister_object(connection_, reg);
            g_object_unref(connection_);
        }
        if (owner_) g_bus_unown_name(owner_);
        if (node_) g_dbus_node_info_unref(node_);
    }

    const std::string& busName() const override { return busName_; }

    void setMenuProvider(std::function<std::vector<StatusMenuEntry>()> provider) override {
        provider_ = std::move(provider);
    }

    void setClickHook(std::function<void()> hook) override { clickHook_ = std::move(hook); }

    bool setIconImage(const std::string& pngPath) override {
        // FALSE gives up the aspect ratio so that the result is exactly the icon's side both ways;
        // iconPixmapValue() announces that size without looking at the picture. pixmap_ is
        // replaced only once loading has succeeded.
        GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(pngPath.c_str(), kStatusIconSide,
                                                               kStatusIconSide, FALSE, nullptr);
        if (!picture) return false;
        pixmap_ = argbPixmap(picture);
        g_object_unref(picture);
        emitItemSignal("NewIcon");
        return true;
    }

    void setDot(const std::optional<StatusIconDot>& dot) override {
        dot_ = dot;
        // The dot changes both IconPixmap and, through nameGivesWay(), IconName. NewIcon makes the
        // host fetch them again.
        emitItemSignal("NewIcon");
    }

    void setToolTip(const std::string& text) override {
        toolTip_ = text;
        emitItemSignal("NewToolTip");
    }

    void setAccessibleName(const std::string& text) override {
        title_ = text;
        emitItemSignal("NewTitle");
    }

    // Called once, by create(), before anyone else holds the item. False means no session bus or
    // an unusable description; a missing tray host is no failure.
    bool start() {
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!connection_) return false;
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (!node_) return false;
        // The empty setter slot fits the description, where each property is read-only.
        static const GDBusInterfaceVTable vtable = {onMethod, onGetProperty, nullptr, {}};
        // The objects are exported before the bus name is requested, so a host that sees the name
        // appear finds them already there.
        for (int i = 0; i < 2; ++i) {
            const char* path = i == 0 ? kItemPath : kMenuPath;
            guint reg = g_dbus_connection_register_object(connection_, path, node_->interfaces[i],
                                                          &vtable, this, nullptr, nullptr);
            if (reg) registrations_.push_back(reg);
        }
        owner_ = g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
        // Register with the tray host now and whenever one appears.
        watcherWatch_ = g_bus_watch_name_on_connection(
            connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* c, const gchar*, const gchar*, gpointer self) {
                auto* me = static_cast<DBusStatusItem*>(self);
                // Sent without waiting and without a reply callback, so a slow or refusing host
                // cannot hold up the main loop. The watch calls this again whenever the watcher
                // name gets an owner, which brings the icon back after the tray restarts.
                g_dbus_connection_call(c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                       g_variant_new("(s)", me->busName_.c_str()), nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            },
            nullptr, this, nullptr);
        return true;
    }

private:
    // The rows by dbusmenu id: id 0 is the root, the rest numbered depth-first.
    struct Node {
        StatusMenuEntry entry; // children moved out into `kids`
        std::vector<int> kids;
    };

    void setMenu(std::vector<StatusMenuEntry> menu) {
        // The table is never empty: the root is put back first, so id 0 stays valid even for a
        // menu without rows.
        nodes_.assign(1, Node{});
        nodes_[0].kids = add(std::move(menu));
    }

    // Appends the entries and everything below them to nodes_ and returns the ids of this level
    // only. For rows A (with children B and C) and D, the ids are A=1, B=2, C=3, D=4; the root
    // gets {1, 4} and A gets {2, 3}.
    std::vector<int> add(std::vector<StatusMenuEntry> entries) {
        std::vector<int> ids;
        for (auto& e : entries) {
            int id = int(nodes_.size());
            ids.push_back(id);
            // The children are taken out before the entry is stored, so the tree is held once, as
            // ids in `kids`.
            auto children = std::move(e.children);
            e.children.clear();
            nodes_.push_back(Node{std::move(e), {}});
            auto kids = add(std::move(children));
            // The row is found again by index, because the recursive call may have grown nodes_
            // and moved its elements; a reference taken before it would dangle.
            nodes_[size_t(id)].kids = std::move(kids);
        }
        return ids;
    }

    // Builds the dbusmenu layout of a row and, by recursion, of its whole subtree: (id,
    // properties, children). The id must have passed validId(). The result is a floating
    // reference, which the container or reply it is put into takes over; a caller that does
    // neither must sink and release it.
    GVariant* menuItem(int id) const {
        const Node& node = nodes_[size_t(id)];
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 || !node.kids.empty())
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        if (id != 0) {
            const auto& e = node.entry;
            if (e.separator) {
                g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
            } else {
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
                // A row that could do nothing shows greyed: enabled with neither action nor
                // children gives false, while a submenu without an action of its own stays enabled
                // so that it can open.
                const bool enabled = e.enabled && (e.action || !node.kids.empty());
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(enabled));
            }
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        for (int kid : node.kids) g_variant_builder_add(&children, "v", menuItem(kid));
        // Handing the two builders to g_variant_new also finishes them, so they need no separate
        // end or clear.
        return g_variant_new("(ia{sv}av)", id, &props, &children);
    }

    // The picture's pixels as the item's pixmap wants them: 32-bit ARGB,
    // each pixel's bytes in network order (alpha, red, green, blue), straight
    // alpha, rows top to bottom.
    static std::vector<std::uint8_t> argbPixmap(GdkPixbuf* picture) {
        const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
        const int channels = gdk_pixbuf_get_n_channels(picture);
        const int stride = gdk_pixbuf_get_rowstride(picture);
        const bool alpha = gdk_pixbuf_get_has_alpha(picture);
        const guchar* pixels = gdk_pixbuf_read_pixels(picture);
        std::vector<std::uint8_t> out;
        out.reserve(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            // Rows are stepped by the stride, not by width times channels, since a pixbuf may pad
            // its rows.
            const guchar* row = pixels + size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                const guchar* p = row + size_t(x) * channels;
                // A picture without an alpha channel has three bytes a pixel, so p[3] would belong
                // to the next pixel; it counts as opaque instead.
                out.push_back(alpha ? p[3] : 0xff);
                out.push_back(p[0]);
                out.push_back(p[1]);
                out.push_back(p[2]);
            }
        }
        return out;
    }

    // The icon name's picture from the display's icon theme, at the item's
    // side; empty without a display, a theme icon of that name or a file.
    std::vector<std::uint8_t> themePixmap() const {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || icon_.empty()) return {};
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
        if (!gtk_icon_theme_has_icon(theme, icon_.c_str())) return {};
        GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, icon_.c_str(), nullptr, kStatusIconSide, 1,
                                                            GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
        std::vector<std::uint8_t> out;
        GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
        if (char* path = file ? g_file_get_path(file) : nullptr) {
            if (GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(path, kStatusIconSide, kStatusIconSide,
                                                                       FALSE, nullptr)) {
                out = argbPixmap(picture);
                g_object_unref(picture);
            }
            g_free(path);
        }
        if (file) g_object_unref(file);
        if (icon) g_object_unref(icon);
        return out;
    }

    // Lays an opaque round dot over ARGB pixels (straight alpha), its edge
    // smoothed by sampling each pixel four by four.
    static void drawDot(std::vector<std::uint8_t>& pixels, int side, const StatusIconDot& dot) {
        const double radius = dot.side / 2.0;
        const double cx = dot.x + radius, cy = dot.y + radius;
        // Each conversion keeps the low eight bits: 0xFF8040 gives 0xFF, 0x80 and 0x40.
        const std::uint8_t rgb[3] = {std::uint8_t(dot.rgb >> 16), std::uint8_t(dot.rgb >> 8),
                                     std::uint8_t(dot.rgb)};
        // Both loops are clipped to the picture, so a dot that lies partly or wholly outside it
        // writes nothing out of bounds.
        for (int y = std::max(dot.y, 0); y < std::min(dot.y + dot.side, side); ++y) {
            for (int x = std::max(dot.x, 0); x < std::min(dot.x + dot.side, side); ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in each
                        // direction, measured from the dot's centre.
                        const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                        inside += dx * dx + dy * dy <= radius * radius;
                    }
                // Skipping untouched pixels also keeps `out` above zero for the division below.
                if (!inside) continue;
                const double a = inside / 16.0;
                std::uint8_t* p = pixels.data() + (size_t(y) * side + size_t(x)) * 4;
                // The usual "over" blend for straight alpha. With 8 of 16 samples inside, a is
                // 0.5: over an opaque pixel the colours mix half and half and alpha stays 255;
                // over a fully transparent one the dot's colour is kept unmixed and alpha becomes
                // 128.
                const double under = p[0] / 255.0 * (1 - a);
                const double out = a + under;
                for (int c = 0; c < 3; ++c)
                    p[c + 1] = std::uint8_t((rgb[c] * a + p[c + 1] * under) / out + 0.5);
                p[0] = std::uint8_t(out * 255 + 0.5);
            }
        }
    }

    // The picture served: the given one, or with a dot over that picture or
    // the theme's; empty while the icon name alone shows.
    std::vector<std::uint8_t> servedPixmap() const {
        if (!dot_) return pixmap_;
        // The dot goes onto a copy, so pixmap_ stays plain and clearing the dot needs no reload.
        std::vector<std::uint8_t> out = pixmap_.empty() ? themePixmap() : pixmap_;
        // With no picture to draw on, the dot gets a fully transparent canvas of 18 x 18 x 4 =
        // 1296 bytes.
        if (out.empty()) out.assign(size_t(kStatusIconSide) * kStatusIconSide * 4, 0);
        drawDot(out, kStatusIconSide, *dot_);
        return out;
    }

    // Hosts prefer a name, so it gives way to a picture that stands for it:
    // a given one, or the theme's own icon under the dot.
    bool nameGivesWay() const { return !pixmap_.empty() || (dot_ && !themePixmap().empty()); }

    GVariant* iconPixmapValue() const {
        GVariantBuilder images;
        g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
        const std::vector<std::uint8_t> pixels = servedPixmap();
        if (!pixels.empty()) {
            // The bytes are copied into the variant, so the local vector may go away afterwards.
            // With no pixels the list stays empty, and the host falls back on IconName.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
            g_variant_builder_add(&images, "(ii@ay)", kStatusIconSide, kStatusIconSide, bytes);
        }
        return g_variant_builder_end(&images);
    }

    void emitItemSignal(const char* name) {
        if (connection_)
            g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, "org.kde.StatusNotifierItem", name,
                                          nullptr, nullptr);
    }

    // Ids come from the host and may predate a rebuild, while menuItem() and the click branch
    // index nodes_ unchecked. With five nodes, 0 to 4 pass.
    bool validId(int id) const { return id >= 0 && size_t(id) < nodes_.size(); }

    // Rebuilds the menu from the provider and tells the host.
    void refresh() {
        if (!provider_) return;
        setMenu(provider_());
        // Raised after the new table is in place. The first refresh announces revision 2, and
        // parent 0 in the signal marks the whole tree as changed, so the host asks for the layout
        // again.
        ++revision_;
        if (connection_)
            g_dbus_connection_emit_signal(connection_, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                          "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
    }

    // Each branch must answer its call exactly once: the reply uses up `call`, and a call left
    // unanswered would keep the host waiting until its timeout.
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* call, gpointer self) {
        auto* me = static_cast<DBusStatusItem*>(self);
        std::string name = method;
        if (name == "Activate" || name == "SecondaryActivate") {
            // Replying first means the host does not wait for the application's work. The hook
            // runs before the action, and the item must survive the hook, since activate_ is read
            // from it afterwards.
            g_dbus_method_invocation_return_value(call, nullptr);
            if (me->clickHook_) me->clickHook_();
            if (me->activate_) me->activate_();
        } else if (name == "ContextMenu" || name == "Scroll") {
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "GetLayout") {
            gint parent = 0;
            g_variant_get_child(params, 0, "i", &parent);
            // An unknown parent, such as a row lost in a rebuild, gets the whole menu from the
            // root.
            if (!me->validId(parent)) parent = 0;
            g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", me->revision_,
                                                                      me->menuItem(parent)));
        } else if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get_child(params, 0, "ai", &ids);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint id;
            while (g_variant_iter_next(ids, "i", &id)) {
                // Unknown ids are left out, so the answer can be shorter than the request.
                if (!me->validId(id)) continue;
                GVariant* item = me->menuItem(id);
                GVariant* props = g_variant_get_child_value(item, 1);
                g_variant_builder_add(&out, "(i@a{sv})", id, props);
                g_variant_unref(props);
                // This layout is put into no container, so its floating reference is sunk and
                // dropped here; the builder holds its own reference to the properties.
                g_variant_unref(g_variant_ref_sink(item));
            }
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
        } else if (name == "GetProperty") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", g_variant_new_string("")));
        } else if (name == "Event") {
            gint id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(params, 0, "i", &id);
            g_variant_get_child(params, 1, "&s", &event);
            g_dbus_method_invocation_return_value(call, nullptr);
            // Other events, such as hovering, are only acknowledged. The root is excluded because
            // it is no row a person can click.
            if (event && std::string(event) == "clicked" && id > 0 && me->validId(id)) {
                const auto& e = me->nodes_[size_t(id)].entry;
                // The action is copied out, so it stays alive while it runs even if the menu is
                // rebuilt and its row destroyed in the meantime.
                auto action = e.enabled ? e.action : nullptr;
                if (action) action();
            }
        } else if (name == "EventGroup") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", nullptr));
        } else if (name == "AboutToShow") {
            gint id = 0;
            g_variant_get_child(params, 0, "i", &id);
            // Only the root is made afresh; opening a submenu answers false and keeps the ids the
            // host already holds.
            const bool fresh = id == 0 && me->provider_;
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", fresh));
            // The tray host is about to open the item's own menu: a click on it.
            if (id == 0 && me->clickHook_) me->clickHook_();
            // Comes after the hook, so the provider sees whatever the hook changed. The host's
            // next GetLayout is handled only once this handler has returned, and so gets the new
            // rows.
            if (fresh) me->refresh();
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(aiai)", nullptr, nullptr));
        } else {
            g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
        }
    }

    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                   const gchar* property, GError**, gpointer self) {
        auto* me = static_cast<DBusStatusItem*>(self);
        std::string name = property;
        // The interface is tested first because both have a property called Status, with different
        // values.
        if (std::string(iface) == "com.canonical.dbusmenu") {
            if (name == "Version") return g_variant_new_uint32(3);
            if (name == "TextDirection") return g_variant_new_string("ltr");
            if (name == "Status") return g_variant_new_string("normal");
            if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
            return nullptr;
        }
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(me->id_.c_str());
        if (name == "Title") return g_variant_new_string(me->title_.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        // The same test decides this name and matches what servedPixmap() yields, so a host is not
        // offered a plain named icon next to a picture meant to replace it.
        if (name == "IconName") return g_variant_new_string(me->nameGivesWay() ? "" : me->icon_.c_str());
        if (name == "IconPixmap") return me->iconPixmapValue();
        // FALSE tells the host that a click may be sent as Activate; TRUE would mark the item as a
        // menu only.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        // The fields are icon name, icon pictures, title and body; the text goes in as the title,
        // and the null makes an empty picture list.
        if (name == "ToolTip")
            return g_variant_new("(sa(iiay)ss)", "", nullptr, me->toolTip_.c_str(), "");
        return nullptr;
    }

    std::string id_, title_, icon_, toolTip_, busName_;
    std::function<void()> activate_;
    std::function<void()> clickHook_;
    std::vector<std::uint8_t> pixmap_; // empty: the icon name shows
    std::optional<StatusIconDot> dot_;
    // Indexed by dbusmenu id; filled by setMenu() alone.
    std::vector<Node> nodes_;
    std::function<std::vector<StatusMenuEntry>()> provider_;
    // Null until start(), which is why emitItemSignal() and refresh() test it.
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::vector<guint> registrations_;
    guint owner_ = 0;
    guint watcherWatch_ = 0;
    guint revision_ = 1;
};

} // namespace

std::unique_ptr<StatusItem> StatusItem::create(const std::string& id, const std::string& title,
                                               const std::string& iconName, std::function<void()> activate,
                                               std::vector<StatusMenuEntry> menu) {
    auto item = std::make_unique<DBusStatusItem>(id, title, iconName, std::move(activate), std::move(menu));
    // On failure the half-started item is destroyed here, and its destructor releases what start()
    // had acquired.
    if (!item->start()) return nullptr;
    return item;
}

bool StatusItem::hostPresent() {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection) return false;
    GVariant* answer = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        500, nullptr, nullptr);
    // Drops only the reference taken above; the session connection itself is shared within the
    // process.
    g_object_unref(connection);
    // An error or a timeout counts as no host.
    if (!answer) return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned;
}

} // namespace platform::gtk
