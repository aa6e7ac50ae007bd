#pragma once
// The reconnect page's window: titled, closable, not resizable, sized to the
// page and centred on the screen (where the display lets a client place its
// windows). Its will-close runs once, whichever way the window goes.
#include "app/reconnect/VKReconnectWizard.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

class GtkReconnectWindowHost final : public VKReconnectWindowHost {
public:
    GtkReconnectWindowHost();
    ~GtkReconnectWindowHost() override;

    void build(std::shared_ptr<VKReconnectModel> model, VKAppearanceColor accent,
               std::function<void()> onDone, std::function<void()> onWillClose) override;
    bool exists() const override;
    void bringForward(bool activate) override;
    void close() override;
    void *nativeWindow() const override;

    // For tests: the page widget inside the window.
    GtkWidget *page() const { return page_; }

private:
    static gboolean onCloseRequest(GtkWindow *window, gpointer self);
    static void onDestroy(GtkWidget *window, gpointer self);
    void fireWillClose();
    void centre();

    GtkWindow *window_ = nullptr;
    GtkWidget *page_ = nullptr;
    std::function<void()> onWillClose_;
    bool willCloseFired_ = false;
    bool centred_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
