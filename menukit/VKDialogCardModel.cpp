/*
 * Turns clicks and keys on a dialog card into at most one reported result. Buttons, focus order
 * and key meanings are worked out from content_ on each call, so they follow the same rules. Keys
 * end in press, submitField or a direct fire, and fire is the one gate to the callback. appear
 * must run first to give the focus and the field text their starting values.
 */
#include "menukit/VKDialogCardModel.h"

#include <algorithm>

VKDialogCardModel::VKDialogCardModel(VKDialogContent content,
                                     std::function<void(VKDialogResult)> onResult)
    : content_(std::move(content)), onResult_(std::move(onResult)) {}

std::vector<VKDialogCardModel::Button> VKDialogCardModel::buttons() const {
    std::vector<Button> out;
    const Kind strong = content_.destructive ? Kind::danger : Kind::primary;
    if (auto cancel = content_.cancelTitle()) out.push_back({Slot::cancel, *cancel, Kind::plain});
    if (content_.alternate) out.push_back({Slot::alternate, *content_.alternate, strong});
    out.push_back({Slot::confirm, content_.confirm, strong});
    return out;
}

bool VKDialogCardModel::needsHiddenEscape() const {
    VKDialogKeys k = content_.keys();
    // In a guarded box the visible cancel button already carries Return, so Escape needs a button
    // of its own.
    return !(k.returnKey == VKDialogKeys::Button::confirm && k.hasCancel);
}

void VKDialogCardModel::appear() {
    text_ = content_.field ? content_.field->initial : std::string();
    switch (content_.keys().focus) {
    case VKDialogKeys::Focus::cancel: focus_ = Slot::cancel; break;
    case VKDialogKeys::Focus::confirm: focus_ = Slot::confirm; break;
    case VKDialogKeys::Focus::field: focus_ = Slot::field; break;
    }
}

std::vector<VKDialogCardModel::Slot> VKDialogCardModel::focusOrder() const {
    std::vector<Slot> order;
    if (content_.field) order.push_back(Slot::field);
    for (const Button& b : buttons()) order.push_back(b.slot);
    return order;
}

void VKDialogCardModel::setFocus(Slot slot) {
    auto order = focusOrder();
    if (std::find(order.begin(), order.end(), slot) != order.end()) focus_ = slot;
}

std::optional<std::string> VKDialogCardModel::resultText() const {
    if (content_.field) return text_;
    return std::nullopt;
}

void VKDialogCardModel::fire(VKDialogResult result) {
    if (fired_) return;
    // Set before the callback runs, so an action triggered from inside it finds the box already
    // answered.
    fired_ = true;
    // Copy the callback: it may destroy this model.
    auto callback = onResult_;
    if (callback) callback(std::move(result));
}

void VKDialogCardModel::press(Slot slot) {
    if (fired_) return; // buttons are disabled once the box has answered
    switch (slot) {
    case Slot::cancel:
        // A guarded box always has a cancel title, so Return sent here by handleKey still gets
        // through.
        if (content_.cancelTitle()) fire(VKDialogResult::canceled());
        break;
    case Slot::alternate:
        if (content_.alternate) fire(VKDialogResult::alternate(resultText()));
        break;
    case Slot::confirm: fire(VKDialogResult::confirmed(resultText())); break;
    case Slot::field: break;
    }
}

void VKDialogCardModel::submitField() {
    if (!content_.field) return;
    if (content_.keys().fieldReturn == VKDialogKeys::Button::confirm)
        fire(VKDialogResult::confirmed(text_));
    else
        fire(VKDialogResult::canceled());
}

bool VKDialogCardModel::handleKey(Key key) {
    switch (key) {
    case Key::escape:
        // Does not go through press, so Escape also works in a box without a cancel button.
        fire(content_.keys().escape);
        return true;
    case Key::returnKey:
        if (focus_ == Slot::field && content_.field) {
            submitField();
        } else {
            press(content_.keys().returnKey == VKDialogKeys::Button::confirm ? Slot::confirm
                                                                             : Slot::cancel);
        }
        return true;
    case Key::space:
        if (!focus_ || *focus_ == Slot::field) return false; // a space typed into the field
        press(*focus_);
        return true;
    case Key::tab:
    case Key::backTab: {
        auto order = focusOrder();
        if (order.empty()) return false;
        auto it = focus_ ? std::find(order.begin(), order.end(), *focus_) : order.end();
        // -1 stands for no focus: Tab then goes to slot 0 and Shift-Tab to the last. With three
        // slots, Tab from 2 gives (2 + 1) % 3 = 0 and Shift-Tab from 0 gives 2.
        long i = it == order.end() ? -1 : long(it - order.begin());
        long n = long(order.size());
        i = key == Key::tab ? (i + 1) % n : (i <= 0 ? n - 1 : i - 1);
        focus_ = order[size_t(i)];
        return true;
    }
    }
    return false;
}
