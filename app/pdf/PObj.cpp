/*
 * Builds PDF values and gives typed access to them. Strings, arrays and dictionaries sit behind
 * shared pointers to const data, so copies of a value share contents that cannot be changed in
 * place; an edit means copying the container and building a new value. Accessors return null or an
 * absent result when the value is of another kind. Numbers are kept as text and converted on
 * request.
 */
#include "app/pdf/PObj.h"

#include <charconv>
#include <cmath>

namespace {

// Whole-text conversion to double; a leading "+" is accepted as well.
std::optional<double> parseDouble(std::string_view s) {
    // std::from_chars rejects a leading "+", so it is removed here. The second sign check keeps
    // "+-5" from being read as -5.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // Out-of-range values convert to infinity or zero, as a plain conversion does.
    if (ec == std::errc::result_out_of_range && ptr == s.data() + s.size()) {
        // from_chars leaves `d` untouched when out of range, so the result is chosen from the
        // text: "1e999" gives infinity and "-1e-999" gives -0.0.
        bool neg = s[0] == '-';
        size_t e = s.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    }
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return d;
}

// Accepts an optional sign and digits only; a decimal point, an exponent or a value outside
// int64_t gives an absent result, not a rounded one.
std::optional<int64_t> parseExactInt(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    uint64_t mag = 0;
    for (; i < s.size(); ++i) {
        unsigned d = static_cast<unsigned char>(s[i]) - '0';
        if (d > 9) return std::nullopt;
        // Tested before multiplying, because unsigned overflow would wrap silently.
        if (mag > (UINT64_MAX - d) / 10) return std::nullopt;
        mag = mag * 10 + d;
    }
    if (neg) {
        if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
        // The magnitude of INT64_MIN doesn't fit in int64_t, so it cannot be produced by negation
        // and is returned directly.
        return mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(mag);
    }
    if (mag > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(mag);
}

} // namespace

PObj PObj::str(std::string bytes) {
    return PObj(Str{std::make_shared<const std::string>(std::move(bytes))});
}
PObj PObj::arr(PArray items) { return PObj(Arr{std::make_shared<const PArray>(std::move(items))}); }
PObj PObj::dict(PDict entries) {
    return PObj(Dict{std::make_shared<const PDict>(std::move(entries))});
}
PObj PObj::dict(std::shared_ptr<const PDict> entries) {
    // A null pointer becomes an empty dictionary, so `dictValue` is non-null for values made here
    // and comparison can dereference it.
    if (!entries) entries = std::make_shared<const PDict>();
    return PObj(Dict{std::move(entries)});
}

std::optional<int64_t> PObj::intValue() const {
    const std::string* t = numText();
    if (!t) return std::nullopt;
    // The exact route comes first because a double cannot hold every integer above 2^53;
    // 9007199254740993 would lose its last digit.
    if (auto exact = parseExactInt(*t)) return exact;
    auto d = parseDouble(*t);
    // The limit lies just below 2^53 and keeps the cast in range. Fractions are cut toward zero,
    // so "-3.7" gives -3.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9e15) return std::nullopt;
    return static_cast<int64_t>(std::trunc(*d));
}

std::optional<double> PObj::doubleValue() const {
    const std::string* t = numText();
    if (!t) return std::nullopt;
    return parseDouble(*t);
}

std::optional<bool> PObj::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}
const std::string* PObj::numText() const {
    auto* n = std::get_if<Num>(&v_);
    return n ? &n->text : nullptr;
}
const std::string* PObj::nameValue() const {
    auto* n = std::get_if<Name>(&v_);
    return n ? &n->text : nullptr;
}
const std::string* PObj::strValue() const {
    auto* s = std::get_if<Str>(&v_);
    return s ? s->bytes.get() : nullptr;
}
const PArray* PObj::arrValue() const {
    auto* a = std::get_if<Arr>(&v_);
    return a ? a->items.get() : nullptr;
}
const PDict* PObj::dictValue() const {
    auto* d = std::get_if<Dict>(&v_);
    return d ? d->entries.get() : nullptr;
}
std::shared_ptr<const PDict> PObj::dictShared() const {
    auto* d = std::get_if<Dict>(&v_);
    return d ? d->entries : nullptr;
}
std::optional<int64_t> PObj::refNum() const {
    if (auto* r = std::get_if<Ref>(&v_)) return r->num;
    return std::nullopt;
}
std::optional<int64_t> PObj::refGen() const {
    if (auto* r = std::get_if<Ref>(&v_)) return r->gen;
    return std::nullopt;
}

// Numbers compare by text, so "1" and "1.0" differ. Arrays and dictionaries compare by content,
// while references compare by number and generation without looking at their targets.
bool operator==(const PObj& a, const PObj& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case PObj::Kind::Bool: return *a.boolValue() == *b.boolValue();
    case PObj::Kind::Num: return *a.numText() == *b.numText();
    case PObj::Kind::Name: return *a.nameValue() == *b.nameValue();
    case PObj::Kind::Str: return *a.strValue() == *b.strValue();
    case PObj::Kind::Arr: return *a.arrValue() == *b.arrValue();
    case PObj::Kind::Dict: return *a.dictValue() == *b.dictValue();
    case PObj::Kind::Ref: return a.refNum() == b.refNum() && a.refGen() == b.refGen();
    case PObj::Kind::Null: return true;
    }
    return false;
}
