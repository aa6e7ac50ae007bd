#pragma once
// One exact change to the pages of one PDF, the parser's answer for a typed
// request, and the text forms every page-command step shares. Page numbers
// count from 1 here; only the runner converts them to indices.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct PageCommand {
    enum class Op { rotate, delete_, extract, reorder, duplicate, insertBlank, split, compress, toImages, merge };

    Op op = Op::rotate;
    std::vector<int> pages;          // rotate, delete, extract, duplicate (first), toImages (empty: all)
    int degrees = 0;                 // rotate: 90 right, -90 left, 180
    std::vector<int> after;          // split points; empty: one part per page
    std::vector<int> order;          // reorder: entry i is the page that goes to position i+1
    int at = 0;                      // insertBlank: pages that stay before the blank page
    bool jpeg = false;               // toImages: JPEG, else PNG
    std::vector<std::string> others; // merge: full paths appended in order
    long long targetBytes = 0;       // compress: size to get under; 0 means no target

    friend bool operator==(const PageCommand&, const PageCommand&) = default;

    // The raw value of an op ("insertBlank"), and the op named by one (exact).
    static std::string opName(Op op);
    static std::optional<Op> opNamed(const std::string& name);

    // Sorted distinct pages and split points, first occurrence of each other
    // path, order untouched, every field the op does not read reset.
    PageCommand canonical() const;
    // A short lower-case sentence that names the command exactly.
    std::string phrase() const;

    // "page 4", "pages 2-4", "pages 1,3", "pages " (empty), in the order given.
    static std::string pagesPhrase(const std::vector<int>& pages);
    // "no pages", "page 4", "pages 2–4" (en dash), "pages 1, 2 and 5".
    static std::string pagesHuman(const std::vector<int>& pages);
    // At least two entries, each one more than the one before.
    static bool contiguous(const std::vector<int>& pages);

    // All nine keys, the op as its raw value.
    nlohmann::json toJson() const;
    // Needs "op" with one of the ten raw values; other keys may be absent or
    // null; a key with a value of the wrong type fails; unknown keys are
    // ignored. Nothing on failure, with the reason in *error when given.
    static std::optional<PageCommand> fromJson(const nlohmann::json& json, std::string* error = nullptr);
};

// The parser's answer for one typed request.
struct PageCommandParse {
    struct Command {
        PageCommand command;
        friend bool operator==(const Command&, const Command&) = default;
    };
    struct Clarify {
        std::string question;
        std::vector<std::string> choices; // phrases of the candidate commands
        friend bool operator==(const Clarify&, const Clarify&) = default;
    };
    struct Refuse {
        std::string message;
        friend bool operator==(const Refuse&, const Refuse&) = default;
    };
    struct NotACommand {
        friend bool operator==(const NotACommand&, const NotACommand&) = default;
    };
    struct Unreadable {
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };

    std::variant<Command, Clarify, Refuse, NotACommand, Unreadable> value;

    static PageCommandParse command(PageCommand c) { return {Command{std::move(c)}}; }
    static PageCommandParse clarify(std::string q, std::vector<std::string> choices) {
        return {Clarify{std::move(q), std::move(choices)}};
    }
    static PageCommandParse refuse(std::string message) { return {Refuse{std::move(message)}}; }
    static PageCommandParse notACommand() { return {NotACommand{}}; }
    static PageCommandParse unreadable() { return {Unreadable{}}; }

    const PageCommand* asCommand() const {
        auto* c = std::get_if<Command>(&value);
        return c ? &c->command : nullptr;
    }

    friend bool operator==(const PageCommandParse&, const PageCommandParse&) = default;
};
