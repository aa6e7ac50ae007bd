/*
 * Converts a page command between JSON, a normal form and the words that describe it. fromJson
 * checks the type of each field it knows and stops at the first bad one, while toJson writes all
 * of them whatever the operation. canonical drops the fields an operation does not use and tidies
 * the rest. Nothing here calls canonical on its own: phrase words the lists in the order they
 * stand, so a caller who wants sorted, distinct pages has to call it first. Page numbers are not
 * compared with any document.
 */
#include "app/pagecommands/PageCommand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Read in both directions, by opName and opNamed, so the texts are also what the JSON holds;
// renaming one stops earlier JSON from being read. Keep the array size equal to the number of
// entries: a spare slot would hold a null name, which opNamed would then compare with a string.
constexpr std::array<std::pair<PageCommand::Op, const char*>, 10> kOpNames = {{
    {PageCommand::Op::rotate, "rotate"},
    {PageCommand::Op::delete_, "delete"},
    {PageCommand::Op::extract, "extract"},
    {PageCommand::Op::reorder, "reorder"},
    {PageCommand::Op::duplicate, "duplicate"},
    {PageCommand::Op::insertBlank, "insertBlank"},
    {PageCommand::Op::split, "split"},
    {PageCommand::Op::compress, "compress"},
    {PageCommand::Op::toImages, "toImages"},
    {PageCommand::Op::merge, "merge"},
}};

// unique removes only neighbours that are equal, so the sort has to come first: {3, 1, 3} becomes
// {1, 3}. The caller's list is left alone.
std::vector<int> sortedDistinct(const std::vector<int>& list) {
    std::vector<int> out(list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string joined(const std::vector<int>& list, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(list[i]);
    }
    return out;
}

// A JSON number that is a whole number within T's range (90 and 90.0 alike).
template <typename T>
std::optional<T> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        // The JSON library counts unsigned values as integers too. They are taken first and
        // compared as unsigned, since a value above the signed range would turn negative if read
        // as long long.
        if (v.is_number_unsigned()) {
            auto u = v.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
            return static_cast<T>(u);
        }
        auto i = v.get<long long>();
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 90.0 passes and 90.5 does not. NaN is unequal to itself and fails the first test;
        // infinity equals its own truncation and is stopped by the range.
        if (d != std::trunc(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
            d > static_cast<double>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

// Returns false so that a reader can report and leave in one statement. The caller may pass a null
// error when the reason is not wanted.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

template <typename T>
bool readList(const nlohmann::json& json, const char* key, std::vector<T>& out, std::string* error) {
    // A missing or null key counts as success and leaves the field at its default. After a bad
    // item, the ones before it are already in the list; fromJson then discards the whole command.
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_array()) return fail(error, std::string("\"") + key + "\" is not a list");
    for (const auto& item : *it) {
        if constexpr (std::is_same_v<T, int>) {
            auto n = wholeNumber<int>(item);
            if (!n) return fail(error, std::string("\"") + key + "\" holds a non-integer");
            out.push_back(*n);
        } else {
            if (!item.is_string()) return fail(error, std::string("\"") + key + "\" holds a non-string");
            out.push_back(item.get<std::string>());
        }
    }
    return true;
}

// T is deduced from the field being filled, so the range check follows that field's own type. As
// with lists, missing or null keeps the default.
template <typename T>
bool readInteger(const nlohmann::json& json, const char* key, T& out, std::string* error) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    auto n = wholeNumber<T>(*it);
    if (!n) return fail(error, std::string("\"") + key + "\" is not an integer");
    out = *n;
    return true;
}

} // namespace

std::string PageCommand::opName(Op op) {
    for (const auto& [value, name] : kOpNames)
        if (value == op) return name;
    return {};
}

std::optional<PageCommand::Op> PageCommand::opNamed(const std::string& name) {
    for (const auto& [value, text] : kOpNames)
        if (name == text) return value;
    return std::nullopt;
}

// Starts from a default command and copies over only what the operation uses, so two commands that
// differ in irrelevant fields come out alike: a delete with pages {3, 1, 3} and degrees 90 keeps
// pages {1, 3} and the default degrees. A new operation needs a case here, or all its fields are
// lost.
PageCommand PageCommand::canonical() const {
    PageCommand c;
    c.op = op;
    switch (op) {
    case Op::rotate:
        c.pages = sortedDistinct(pages);
        c.degrees = degrees;
        break;
    case Op::delete_:
    case Op::extract:
    case Op::duplicate:
        c.pages = sortedDistinct(pages);
        break;
    case Op::reorder:
        // The sequence itself is the content here, so it is neither sorted nor stripped of
        // repeats.
        c.order = order;
        break;
    case Op::insertBlank:
        c.at = at;
        break;
    case Op::split:
        c.after = sortedDistinct(after);
        break;
    case Op::compress:
        // A negative target becomes 0, which phrase words as a plain compress with no size.
        c.targetBytes = std::max(0LL, targetBytes);
        break;
    case Op::toImages:
        c.pages = sortedDistinct(pages);
        c.jpeg = jpeg;
        break;
    case Op::merge: {
        // insert reports whether the path was new, so the first of each stays in its place: {b, a,
        // b} becomes {b, a}. Paths are compared as text.
        std::set<std::string> seen;
        for (const auto& path : others)
            if (seen.insert(path).second) c.others.push_back(path);
        break;
    }
    }
    return c;
}

// True only for two or more pages rising by exactly one: {3, 4, 5} is a run, while {5, 4, 3} and
// {3, 3, 4} are not. A single page is no run, so the phrase builders handle it before asking.
bool PageCommand::contiguous(const std::vector<int>& pages) {
    if (pages.size() < 2) return false;
    for (size_t i = 1; i < pages.size(); ++i)
        if (pages[i] != pages[i - 1] + 1) return false;
    return true;
}

// The command wording: {2, 3, 4} gives "pages 2-4" and {2, 5} gives "pages 2,5". pagesHuman is the
// variant for reading, with an en dash and "and".
std::string PageCommand::pagesPhrase(const std::vector<int>& pages) {
    if (pages.size() == 1) return "page " + std::to_string(pages[0]);
    if (contiguous(pages)) return "pages " + std::to_string(pages.front()) + "-" + std::to_string(pages.back());
    return "pages " + joined(pages, ",");
}

std::string PageCommand::pagesHuman(const std::vector<int>& pages) {
    if (pages.empty()) return "no pages";
    if (pages.size() == 1) return "page " + std::to_string(pages[0]);
    if (contiguous(pages))
        return "pages " + std::to_string(pages.front()) + "\u2013" + std::to_string(pages.back());
    // At least two pages are left at this point, so head is never empty: {2, 5, 9} reads "pages 2,
    // 5 and 9".
    std::vector<int> head(pages.begin(), pages.end() - 1);
    return "pages " + joined(head, ", ") + " and " + std::to_string(pages.back());
}

std::string PageCommand::phrase() const {
    switch (op) {
    case Op::rotate: {
        // 180 is tested before the sign, because a half turn has no side to name; -90 then gives
        // "left" and 90 gives "right".
        std::string direction = degrees == 180 ? "180 degrees" : degrees < 0 ? "left" : "right";
        return "rotate " + pagesPhrase(pages) + " " + direction;
    }
    case Op::delete_:
        return "delete " + pagesPhrase(pages);
    case Op::extract:
        return "extract " + pagesPhrase(pages);
    case Op::reorder:
        return "reorder pages " + joined(order, ",");
    case Op::duplicate:
        return "duplicate page " + std::to_string(pages.empty() ? 1 : pages.front());
    case Op::insertBlank:
        return at == 0 ? "add a blank page at the beginning" : "add a blank page after page " + std::to_string(at);
    case Op::split:
        return after.empty() ? "split into single pages" : "split after " + pagesPhrase(after);
    case Op::compress: {
        if (targetBytes < 1) return "compress";
        // Units are decimal and the division drops the remainder, so from 1000 bytes up the size
        // named is never above the target: 2,500,000 gives "2 MB" and 999,999 gives "999 KB".
        // Targets of 1 to 999 bytes would come out as 0 and are worded as "1 KB".
        std::string size = targetBytes >= 1'000'000 ? std::to_string(targetBytes / 1'000'000) + " MB"
                           : targetBytes >= 1000    ? std::to_string(targetBytes / 1000) + " KB"
                                                    : "1 KB";
        return "compress to under " + size;
    }
    case Op::toImages:
        return "save " + pagesPhrase(pages) + " as " + (jpeg ? "jpeg" : "png") + " images";
    case Op::merge:
        return "merge";
    }
    return {};
}

nlohmann::json PageCommand::toJson() const {
    // The library reads a braced list as an object only while each entry is a pair starting with a
    // string; one entry of another shape would turn the whole into an array. The keys must match
    // those fromJson looks up.
    return nlohmann::json{{"op", opName(op)},    {"pages", pages}, {"degrees", degrees},
                          {"after", after},      {"order", order}, {"at", at},
                          {"jpeg", jpeg},        {"others", others}, {"targetBytes", targetBytes}};
}

std::optional<PageCommand> PageCommand::fromJson(const nlohmann::json& json, std::string* error) {
    // The comma runs fail for its message, drops its false and returns an empty optional; the
    // other early returns work the same way.
    if (!json.is_object()) return fail(error, "not a JSON object"), std::nullopt;
    auto opIt = json.find("op");
    if (opIt == json.end() || !opIt->is_string()) return fail(error, "\"op\" is missing"), std::nullopt;
    auto op = opNamed(opIt->get<std::string>());
    if (!op) return fail(error, "\"op\" names no page command"), std::nullopt;
    PageCommand c;
    c.op = *op;
    // The chain stops at the first reader that fails, so error names that field and later ones are
    // not looked at.
    if (!readList(json, "pages", c.pages, error) || !readList(json, "after", c.after, error) ||
        !readList(json, "order", c.order, error) || !readList(json, "others", c.others, error) ||
        !readInteger(json, "degrees", c.degrees, error) || !readInteger(json, "at", c.at, error) ||
        !readInteger(json, "targetBytes", c.targetBytes, error))
        return std::nullopt;
    if (auto it = json.find("jpeg"); it != json.end() && !it->is_null()) {
        // Strict on type: 1 or "true" is refused, while null counts as not given.
        if (!it->is_boolean()) return fail(error, "\"jpeg\" is not a boolean"), std::nullopt;
        c.jpeg = it->get<bool>();
    }
    return c;
}
