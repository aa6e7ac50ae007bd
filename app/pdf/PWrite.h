#pragma once
// Writes objects back as PDF syntax.
#include "app/pdf/PObj.h"

#include <string>

namespace PWrite {

// Appends the syntax of `obj` with no whitespace before or after it. Strings
// are always written in hexadecimal form, dictionary keys in ascending byte
// order with a space after every value, and references with generation 0.
void write(const PObj& obj, std::string& into);

// The name's bytes with "#xx" escapes for bytes outside "!".."~" and for
// delimiters and "#"; no leading "/".
std::string escapeName(std::string_view name);

} // namespace PWrite
