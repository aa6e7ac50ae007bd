/*
 * Runs the life of one dialog over a window: it builds the card, mounts it, and takes it down on
 * an answer, on the parent closing or on request. An answer from the card and a closing parent
 * take separate paths, but both close the windows before calling back. The parent is held weakly,
 * so the host never keeps it alive.
 */
#include "menukit/ui/VKDialogHost.h"

#include "menukit/ui/VKDialogCard.h"

namespace pg = platform::gtk;

std::shared_ptr<VKDialogHost> VKDialogHost::make() {
    // The constructor is private, so make_shared cannot reach it. The host must be owned by a
    // shared pointer for weak_from_this in show() to work.
    return std::shared_ptr<VKDialogHost>(new VKDialogHost());
}

VKDialogHost::VKDialogHost() { g_weak_ref_init(&parent_, nullptr); }

VKDialogHost::~VKDialogHost() {
    // The windows do not outlive their host.
    close();
    g_weak_ref_clear(&parent_);
}

GtkWindow* VKDialogHost::parent() const {
    // Getting the weak reference takes a strong one, which is dropped at once: the caller only
    // borrows the window, and gets null once it is gone.
    auto* p = static_cast<GtkWindow*>(g_weak_ref_get(const_cast<GWeakRef*>(&parent_)));
    if (p) g_object_unref(p);
    return p;
}

void VKDialogHost::show(const VKDialogContent& content, const VKMenuStyle& style,
                        VKColorScheme scheme, GtkWindow* parent,
                        std::function<void(VKDialogResult)> onResult) {
    close();
    VKEnvironment env;
    env.vkMenuStyle = style;
    env.colorScheme = scheme;
    env.contrast = pg::prefersIncreasedContrast() ? VKContrast::increased : VKContrast::standard;
    // The watch belongs to the host, so a shared pointer in its callbacks would form a cycle and
    // the host would never be freed.
    std::weak_ptr<VKDialogHost> weak = weak_from_this();
    auto deliver = [weak, onResult](VKDialogResult result) {
        if (auto host = weak.lock()) host->close();
        if (onResult) onResult(std::move(result));
    };
    double maxView = VKDialogWindows::screenArea(parent).height - 40;
    GtkWidget* view = VKDialogCard::create(content, env, deliver, maxView);
    mounted_ = VKDialogWindows::mount(view, parent, VKDialogWindows::Level::normal);
    g_weak_ref_set(&parent_, parent);
    onResult_ = std::move(onResult);
    if (parent) {
        parentFrame_ = pg::frameOf(parent);
        watch_ = std::make_unique<pg::WindowWatch>(
            parent,
            [weak] {
                auto host = weak.lock();
                if (!host) return;
                // Taken out before close(), which clears onResult_ and would lose the answer.
                auto callback = std::move(host->onResult_);
                host->close();
                if (callback) callback(VKDialogResult::canceled());
            },
            [weak] {
                if (auto host = weak.lock()) host->followParent();
            });
    }
}

void VKDialogHost::followParent() {
    GtkWindow* p = parent();
    if (!p || !mounted_.panel) return;
    auto now = pg::frameOf(p);
    if (!now) return;
    if (mounted_.dim) mounted_.dim->follow(p);
    // The panel rides along with the parent, as a child window does.
    if (parentFrame_) {
        if (auto panel = pg::frameOf(mounted_.panel)) {
            // Moves by the change in the parent's origin, not to a new centre: a parent going from
            // (100, 100) to (130, 90) shifts the panel by +30, -10.
            panel->x += now->x - parentFrame_->x;
            panel->y += now->y - parentFrame_->y;
            pg::setFrame(mounted_.panel, *panel);
        }
    }
    parentFrame_ = now;
}

void VKDialogHost::close() {
    onResult_ = nullptr;
    watch_.reset();
    if (mounted_.panel) {
        // The parent is read before its reference is cleared, so that unmount can make it key.
        // With no panel up this block is skipped, so closing twice does no harm.
        VKDialogWindows::unmount(mounted_, parent());
        g_weak_ref_set(&parent_, nullptr);
        parentFrame_.reset();
    }
}
