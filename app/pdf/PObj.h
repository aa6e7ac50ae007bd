#pragma once
// The value model of PDF objects. A PObj is immutable; strings, arrays and
// dictionaries share their payload between copies, so passing values around
// never copies the contents.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class PObj;

// Keys are names without the leading "/", one character per byte. std::less<>
// compares byte by byte as unsigned values, which is also the order the writer
// puts keys in.
using PDict = std::map<std::string, PObj, std::less<>>;
using PArray = std::vector<PObj>;

class PObj {
public:
    enum class Kind { Bool, Num, Name, Str, Arr, Dict, Ref, Null };

    PObj() : v_(Null{}) {}

    static PObj boolean(bool b) { return PObj(b); }
    // `text` is kept exactly as it was read (also malformed runs such as "1.2.3").
    static PObj num(std::string text) { return PObj(Num{std::move(text)}); }
    static PObj num(int64_t value) { return PObj(Num{std::to_string(value)}); }
    static PObj name(std::string n) { return PObj(Name{std::move(n)}); }
    static PObj str(std::string bytes);
    static PObj arr(PArray items);
    static PObj dict(PDict entries);
    static PObj dict(std::shared_ptr<const PDict> entries);
    static PObj ref(int64_t num, int64_t gen) { return PObj(Ref{num, gen}); }
    static PObj null() { return PObj(); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isDict() const { return kind() == Kind::Dict; }
    bool isRef() const { return kind() == Kind::Ref; }

    // For `num` only: an exact decimal integer (optional sign, digits, fits 64
    // bits); failing that, the text as a double truncated toward zero when it is
    // finite and its magnitude is below 9e15. Absent otherwise.
    std::optional<int64_t> intValue() const;
    // For `num` only: the text as a double, absent when it does not convert.
    std::optional<double> doubleValue() const;

    // Each getter is absent (nullptr / nullopt) when the case does not match.
    std::optional<bool> boolValue() const;
    const std::string* numText() const;
    const std::string* nameValue() const;
    const std::string* strValue() const;
    const PArray* arrValue() const;
    const PDict* dictValue() const;
    // The dictionary payload itself, shared with this value.
    std::shared_ptr<const PDict> dictShared() const;
    std::optional<int64_t> refNum() const;
    std::optional<int64_t> refGen() const;

    // True when this is the name `n`.
    bool isName(std::string_view n) const {
        const std::string* s = nameValue();
        return s && *s == n;
    }

    // Structural equality: numbers compare by their text.
    friend bool operator==(const PObj& a, const PObj& b);

private:
    struct Num { std::string text; };
    struct Name { std::string text; };
    struct Str { std::shared_ptr<const std::string> bytes; };
    struct Arr { std::shared_ptr<const PArray> items; };
    struct Dict { std::shared_ptr<const PDict> entries; };
    struct Ref { int64_t num, gen; };
    struct Null {};
    // The order of the alternatives is the order of Kind.
    using Value = std::variant<bool, Num, Name, Str, Arr, Dict, Ref, Null>;

    template <typename T> explicit PObj(T v) : v_(std::move(v)) {}

    Value v_;
};

// Looks a key up in a dictionary; nullptr when it is missing.
inline const PObj* pdictFind(const PDict& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}
