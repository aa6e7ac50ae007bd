#pragma once
// The state and decisions of one dialog card, apart from the view that draws
// it: which buttons it shows and in which look, where the focus starts and how
// it moves, and which single result each user action reports.
//
// Every path that can end the box (a button, Return, Escape, Return in the
// field) goes through one "fired" rule: the first reports its result through
// onResult, every later one reports nothing. Nothing resets it; a new box is a
// new model. Main thread only; onResult runs synchronously inside the action
// and may destroy the model (nothing is touched after it returns).
#include "menukit/VKDialogContent.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class VKDialogCardModel {
public:
    enum class Slot { cancel, alternate, confirm, field };
    enum class Kind { plain, primary, danger };
    enum class Key { returnKey, escape, tab, backTab, space };

    struct Button {
        Slot slot;
        std::string title;
        Kind kind;
    };

    VKDialogCardModel(VKDialogContent content, std::function<void(VKDialogResult)> onResult);

    const VKDialogContent& content() const { return content_; }
    // The visible buttons, left to right: cancel (when the box has a cancel
    // title), alternate (when present), confirm. Alternate and confirm take the
    // danger look in a destructive box, the primary look otherwise.
    std::vector<Button> buttons() const;
    // True when no visible button carries Escape (single-button and guarded
    // boxes), so the card needs a hidden one.
    bool needsHiddenEscape() const;

    // Runs each time the card appears: the field text back to its initial
    // value, the focus to where the keyboard rules say it starts.
    void appear();

    bool fired() const { return fired_; }
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    std::optional<Slot> focus() const { return focus_; }
    // Moves the focus to a slot the card shows; other slots are ignored.
    void setFocus(Slot slot);

    // A click (or activation) of a visible button. Buttons are disabled once
    // fired: a click then reports nothing.
    void press(Slot slot);
    // The field's submission (Return inside the field).
    void submitField();
    // A key press on the card. Return inside the field follows the field rule,
    // elsewhere it presses the button that carries Return; Escape reports the
    // box's escape result; Space presses the focused button; Tab and Shift-Tab
    // move the focus through field, cancel, alternate, confirm. Returns whether
    // the key was handled (Escape is handled even after the box fired).
    bool handleKey(Key key);

private:
    std::optional<std::string> resultText() const;
    std::vector<Slot> focusOrder() const;
    void fire(VKDialogResult result);

    VKDialogContent content_;
    std::function<void(VKDialogResult)> onResult_;
    bool fired_ = false;
    std::string text_;
    std::optional<Slot> focus_;
};
