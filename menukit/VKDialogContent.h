#pragma once
// One dialog box as a plain value, and the keyboard rules derived from it.
//
// Rules in short: Return never carries out the confirm action of a destructive
// or cautious ("guarded") box; such a box is confirmed only through its
// confirm button. Escape cancels whenever the box has a cancel button and
// otherwise dismisses the box as confirmed (with no text).
#include "menukit/VKDialogResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VKDialogKeys {
    enum class Button { cancel, confirm };
    enum class Focus { cancel, confirm, field };

    bool hasCancel = false;
    Button returnKey = Button::confirm; // the button that Return presses
    VKDialogResult escape;              // what Escape reports
    Focus focus = Focus::confirm;       // where the focus starts
    Button fieldReturn = Button::confirm; // what Return inside the field does

    friend bool operator==(const VKDialogKeys&, const VKDialogKeys&) = default;
};

// Every field may be changed after creation. The default `cancel` is
// "Cancel": a single-button box passes std::nullopt explicitly.
struct VKDialogContent {
    struct Field {
        std::string placeholder; // shown while the field is empty
        std::string initial;     // the field's text when the box first shows
    };
    // What the box shows under its message (and above any field), centred:
    // a picture, then one line of text. It takes no part in the keyboard
    // rules or the result.
    struct Accessory {
        struct Image {
            int width = 0; // pixels, shown one pixel to a point, never smoothed
            int height = 0;
            // Premultiplied ARGB, one native-endian 32-bit value a pixel, row
            // by row (cairo's ARGB32); width * height values.
            std::vector<std::uint32_t> pixels;
            std::string description; // what assistive technologies read
        };
        std::optional<Image> image;
        std::string text; // empty: no line
        double textSize = 15;
        bool textBold = false;
        bool textMonospace = false;
    };

    explicit VKDialogContent(std::string title, std::string message = "",
                             std::string confirm = "OK",
                             std::optional<std::string> cancel = std::string("Cancel"),
                             bool destructive = false, bool cautious = false,
                             std::optional<Field> field = std::nullopt,
                             std::optional<std::string> alternate = std::nullopt)
        : title(std::move(title)), message(std::move(message)), confirm(std::move(confirm)),
          cancel(std::move(cancel)), destructive(destructive), cautious(cautious),
          field(std::move(field)), alternate(std::move(alternate)) {}

    std::string title;
    std::string message;               // empty: no body paragraph
    std::string confirm;
    std::optional<std::string> cancel; // absent only when passed so
    bool destructive;                  // the confirm action destroys or replaces something
    bool cautious;                     // it needs care although it destroys nothing
    std::optional<Field> field;
    std::optional<std::string> alternate; // a third button between cancel and confirm
    std::optional<Accessory> accessory;   // set after creation; none by default
    // Seconds after which an unanswered box closes as cancelled (a question
    // whose asker stopped waiting); none: it waits for the person.
    std::optional<double> closesAfter;

    // Derived on every read, never stored.
    bool guarded() const { return destructive || cautious; }
    // The cancel button's title: `cancel` when present (even ""), else
    // "Cancel" for a guarded box or one with an alternate, else none.
    std::optional<std::string> cancelTitle() const;
    VKDialogKeys keys() const;
};
