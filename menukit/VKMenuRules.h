#pragma once
// What a kit list shows and where its highlight goes: the options a query
// leaves visible, the highlight when a list opens, the type-ahead buffer and
// the option it jumps to. Pure functions: no state, no clock of their own
// (the time is an argument); callable from any thread.
#include "menukit/VKMenuOption.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace VKMenuRules {

using Time = std::chrono::system_clock::time_point;
// A list's starting "last type-ahead key": so long ago that the first key
// always starts a new buffer.
inline constexpr Time kDistantPast = Time::min();

// The query trimmed at both ends of spaces and tabs (Unicode space
// separators and the horizontal tab; line breaks stay) and lower-cased.
std::string needle(const std::string& query);
// Whether the lower-cased text contains the needle (an empty needle is not contained).
bool containsNeedle(const std::string& text, const std::string& needle);
// Whether the lower-cased label starts with the needle, character by character.
bool labelStartsWith(const std::string& label, const std::string& needle);
// The new type-ahead buffer: the lower-cased character appended to
// `buffer`, or alone when more than 1 s (strictly) passed since `lastAt`.
// `typed` is one character (UTF-8); `buffer` is taken as already lower case.
std::string typeAheadBuffer(const std::string& buffer, const std::string& typed, Time lastAt,
                            Time now);
// The needle a buffer searches with: one character when the buffer is that
// character repeated (so repeating a letter steps through the options that
// start with it), else the whole buffer. Empty for an empty buffer.
std::string typeAheadNeedle(const std::string& buffer);
// Whether the text is exactly one user-perceived character.
bool isOneCharacter(const std::string& text);

// The options a query leaves visible, in order: all of them (disabled ones
// too) for a blank query, else those whose label or detail contains it.
template <typename Value>
std::vector<VKMenuOption<Value>> visible(const std::vector<VKMenuOption<Value>>& options,
                                         const std::string& query) {
    const std::string n = needle(query);
    if (n.empty()) return options;
    std::vector<VKMenuOption<Value>> out;
    for (const auto& o : options)
        if (containsNeedle(o.label, n) || (o.detail && containsNeedle(*o.detail, n)))
            out.push_back(o);
    return out;
}

// The option to highlight when a list opens: the selection when it names an
// enabled option, else the first enabled option, else none.
template <typename Value>
std::optional<Value> firstHighlight(const std::vector<VKMenuOption<Value>>& options,
                                    const std::optional<Value>& selection) {
    const VKMenuOption<Value>* first = nullptr;
    for (const auto& o : options) {
        if (o.disabled) continue;
        if (selection && o.value == *selection) return selection;
        if (!first) first = &o;
    }
    if (first) return first->value;
    return std::nullopt;
}

// The value type-ahead jumps to: the first option, searching round from the
// highlighted one, whose label starts with the buffer's needle. A
// one-character needle starts after the highlighted option (the same letter
// moves on); a longer one starts at it (typing on keeps it). Does not look
// at `disabled`: callers pass only their enabled, visible options.
template <typename Value>
std::optional<Value> typeAheadMatch(const std::vector<VKMenuOption<Value>>& options,
                                    const std::string& buffer,
                                    const std::optional<Value>& highlighted) {
    const std::string n = typeAheadNeedle(buffer);
    if (n.empty()) return std::nullopt;
    const long count = long(options.size());
    long start = -1;
    if (highlighted)
        for (long i = 0; i < count; ++i)
            if (options[size_t(i)].value == *highlighted) {
                start = i;
                break;
            }
    if (isOneCharacter(n)) start += 1;
    start = std::clamp(start, 0L, count);
    for (long k = 0; k < count; ++k) {
        const auto& o = options[size_t((start + k) % count)];
        if (labelStartsWith(o.label, n)) return o.value;
    }
    return std::nullopt;
}

} // namespace VKMenuRules
