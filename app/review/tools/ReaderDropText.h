#pragma once
// The texts of a drop on the reader's thumbnail rail. Pure.
#include "app/review/core/DropViews.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ReaderDropText {

// A number in the shortest decimal form that reads back exactly, always with
// a fractional part: 120.0, 87.5, 0.1.
std::string decimal(double value);

// The script that asks the page where a drop at `point` (origin bottom left)
// lands: the page gets the point with its origin at the top left.
std::string railProbe(DropPoint point, double viewHeight);

// The insertion index of the page's answer: a JSON object whose "over" is
// true, with "at" when it is an integer, else 0. None for any other answer
// (the files then open in the tab).
std::optional<std::int64_t> railIndex(const std::string &answer);

} // namespace ReaderDropText
