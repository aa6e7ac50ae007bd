#pragma once
// Shows a dialog over the window of an anchor widget while a flag is set:
// setting it shows the dialog (at once, or when the anchor is first mapped),
// clearing it takes the dialog down without an answer. Every answer clears
// the flag first and then reaches onResult. Changing the content while the
// dialog shows does not alter the shown dialog. Main thread only.
#include "menukit/VKDialogContent.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKDialogHost.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

class VKDialogPresenter {
public:
    VKDialogPresenter(GtkWidget* anchor, VKDialogContent content,
                      std::function<void(VKDialogResult)> onResult,
                      VKMenuStyle style = VKMenuStyle::drovix());
    ~VKDialogPresenter();
    VKDialogPresenter(const VKDialogPresenter&) = delete;
    VKDialogPresenter& operator=(const VKDialogPresenter&) = delete;

    void setPresented(bool presented);
    bool isPresented() const { return presented_; }
    void setContent(VKDialogContent content) { content_ = std::move(content); }
    VKDialogHost& host() { return *host_; }

private:
    void show();

    GWeakRef anchor_;
    VKDialogContent content_;
    std::function<void(VKDialogResult)> onResult_;
    VKMenuStyle style_;
    std::shared_ptr<VKDialogHost> host_;
    bool presented_ = false;
    unsigned long mapHandler_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
