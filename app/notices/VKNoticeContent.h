#pragma once
// What one notice card shows: its tone, fact rows, buttons and text. Plain
// values, copied rather than shared; nothing here refers to a window.
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The colour family of a card, its tile symbol and its default stickiness.
enum class VKNoticeTone { neutral, positive, caution, negative };

namespace VKNoticeTones {
// Every tone, in declaration order.
inline constexpr VKNoticeTone all[] = {VKNoticeTone::neutral, VKNoticeTone::positive,
                                       VKNoticeTone::caution, VKNoticeTone::negative};
// "neutral", "positive", "caution", "negative".
const char* rawValue(VKNoticeTone tone);
// Exact, case-sensitive match of a raw value; anything else is no tone and
// the caller picks the fallback.
std::optional<VKNoticeTone> fromRaw(const std::string& raw);
} // namespace VKNoticeTones

// One labelled row of a card; `dest` draws the value in the destination colour.
struct VKNoticeFact {
    std::string label;
    std::string value;
    bool dest = false;

    VKNoticeFact(std::string label, std::string value, bool dest = false)
        : label(std::move(label)), value(std::move(value)), dest(dest) {}
    friend bool operator==(const VKNoticeFact&, const VKNoticeFact&) = default;
};

// One button of a card. Its id is handed back when it is chosen and keys it
// among its siblings (the button frames are mapped by id).
struct VKNoticeAction {
    std::string id;
    std::string title;
    bool primary = false;

    VKNoticeAction(std::string id, std::string title, bool primary = false)
        : id(std::move(id)), title(std::move(title)), primary(primary) {}
    friend bool operator==(const VKNoticeAction&, const VKNoticeAction&) = default;
};

// A small image for a card's head row, read from a PNG file when drawn.
// Contents compare marks by identity (the same object), never by pixels.
struct VKNoticeImage {
    std::string pngFile;
};
using VKNoticeMark = std::shared_ptr<const VKNoticeImage>;

// A stretch of body text with its inline styling.
struct VKNoticeRun {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::string link; // the destination of a [text](link), else empty
    friend bool operator==(const VKNoticeRun&, const VKNoticeRun&) = default;
};
using VKNoticeText = std::vector<VKNoticeRun>;

struct VKNoticeContent {
    std::string title;
    std::string body;                  // plain, or inline markdown when `markdown`
    std::vector<std::string> keys;     // keycap labels
    std::string keysNote;
    VKNoticeTone tone = VKNoticeTone::neutral;
    VKNoticeMark mark;                 // absent: the default mark or the app icon
    bool markIsTemplate = false;       // tint the mark with the ink colour
    std::optional<double> dwell;       // seconds; absent: the engine's default
    std::optional<bool> sticky;        // absent: sticky exactly when negative
    std::optional<std::string> id;     // replaces or withdraws cards with the same id
    std::string kind;
    std::string meta;
    std::vector<VKNoticeFact> facts;
    std::vector<VKNoticeAction> actions;
    std::optional<std::string> symbol; // tile symbol name; absent: the tone's
    bool markdown = false;

    // The explicit sticky value when given, else whether the tone is negative.
    bool isSticky() const;
    // The body as styled runs. With `markdown`, inline markdown (emphasis,
    // strong, code spans, strikethrough, links; whitespace kept as written);
    // when that is off, or the body cannot be parsed (text that is not
    // UTF-8), one plain run of the body exactly as given. An empty body
    // gives no runs.
    VKNoticeText bodyText() const;

    // Every field compared; `mark` by identity, absent and present optionals differ.
    friend bool operator==(const VKNoticeContent&, const VKNoticeContent&) = default;
};

// A content in a box, for handing through places that take one value.
struct VKNoticeBox {
    VKNoticeContent value;
    explicit VKNoticeBox(VKNoticeContent value) : value(std::move(value)) {}
};

// Parses inline markdown; nothing when the text is not valid UTF-8.
std::optional<VKNoticeText> vkParseInlineMarkdown(const std::string& text);
