#pragma once
// The kit's drop-down field: a field face showing the chosen option's label
// that opens the option list in a popup below or above it. A pick writes the
// selection and closes the popup; how the popup ended decides whether focus
// comes back to the field and whether the click that ended it may reopen it
// (VKMenuPickerState). Main thread only.
//
// VKMenuPickerBase is the widget side (face, clicks, keys, focus, the popup);
// VKMenuPicker<Value> adds the options and the selection.
#include "menukit/VKMenuListModel.h"
#include "menukit/VKMenuPickerModel.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKFieldFace.h"
#include "menukit/ui/VKMenuList.h"
#include "menukit/ui/VKPopupPresenter.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VKMenuPickerBase {
public:
    static constexpr double kMinPopupWidth = 220;

    virtual ~VKMenuPickerBase();

    GtkWidget* widget() const { return area_; }
    const std::string& label() const { return label_; }
    const VKMenuPickerState& state() const { return state_; }
    bool focused() const { return focused_; }
    // The face as it would draw now.
    VKFieldFace face() const;
    // The click on the field (or its keyboard activation).
    void buttonAction();
    // The accessibility adjustment; never opens the popup, never wraps.
    virtual void adjust(VKAdjustDirection direction) = 0;
    // The close callback the presenter calls.
    void closed(VKPopupClose reason);

protected:
    VKMenuPickerBase(std::string label, int searchThreshold, VKEnvironment env);
    void build();
    void changed(); // the selection changed: redraw and tell assistive technologies
    bool enabled() const;

    virtual std::string currentText() const = 0; // none: empty
    virtual bool hasCurrent() const = 0;
    virtual GtkWidget* makeList() = 0;

    std::string label_;
    int searchThreshold_;
    VKEnvironment env_;

private:
    void setOpen(bool open);

    GtkWidget* area_ = nullptr;
    VKMenuPickerState state_;
    bool dying_ = false;
    VKAnchor anchor_;
    bool focused_ = false;
};

template <typename Value>
class VKMenuPicker final : public VKMenuPickerBase {
public:
    using Option = VKMenuOption<Value>;

    // The picker on screen, owned by its widget (freed with it). `onChange`
    // hears every change of the selection made by the picker.
    static VKMenuPicker* create(std::string label, Value selection, std::vector<Option> options,
                                int searchThreshold = 12, VKEnvironment env = {},
                                std::function<void(const Value&)> onChange = {}) {
        auto* p = new VKMenuPicker(std::move(label), std::move(selection), std::move(options),
                                   searchThreshold, std::move(env), std::move(onChange));
        p->build();
        return p;
    }

    const Value& selection() const { return selection_; }
    void setSelection(Value v) {
        selection_ = std::move(v);
        changed();
    }
    const std::vector<Option>& options() const { return options_; }
    // Takes effect at the next opening; a showing list keeps what it was given.
    void setOptions(std::vector<Option> options) {
        options_ = std::move(options);
        changed();
    }

    void adjust(VKAdjustDirection direction) override {
        if (auto v = VKMenuPickerRules::adjusted(options_, selection_, direction, enabled()))
            choose(*v);
    }

private:
    VKMenuPicker(std::string label, Value selection, std::vector<Option> options, int threshold,
                 VKEnvironment env, std::function<void(const Value&)> onChange)
        : VKMenuPickerBase(std::move(label), threshold, std::move(env)),
          selection_(std::move(selection)), options_(std::move(options)),
          onChange_(std::move(onChange)) {}

    void choose(const Value& v) {
        selection_ = v;
        changed();
        if (onChange_) onChange_(v);
    }

    std::string currentText() const override {
        const Option* c = VKMenuPickerRules::current(options_, selection_);
        return c ? c->label : std::string();
    }
    bool hasCurrent() const override {
        return VKMenuPickerRules::current(options_, selection_) != nullptr;
    }

    GtkWidget* makeList() override {
        // Built once per opening, from the options and selection of this moment.
        std::weak_ptr<bool> alive = alive_;
        auto model = std::make_shared<VKMenuListModel<Value>>(
            options_, selection_, label_, false, searchThreshold_,
            [this, alive](const Value& v) {
                if (alive.expired()) return;
                choose(v);
                pickedOrCancelled();
            },
            [this, alive] {
                if (!alive.expired()) pickedOrCancelled();
            });
        VKEnvironment env = env_;
        env.vkStaticRender = false;
        return VKMenuList::create(model, env);
    }

    void pickedOrCancelled();

    Value selection_;
    std::vector<Option> options_;
    std::function<void(const Value&)> onChange_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    friend class VKMenuPickerBase;
};

template <typename Value>
void VKMenuPicker<Value>::pickedOrCancelled() {
    // The list asks for its popup to go; the close comes back as `dismissed`.
    VKPopupPresenter::shared().close(VKPopupClose::dismissed, state().popup());
}
