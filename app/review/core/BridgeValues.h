#pragma once
// The small value rules the command router and the script-message handler use
// to check what a page sends and to write values into page callbacks. Pure
// functions; any thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace BridgeValues {

// One string as a JavaScript string literal, escaped by the one script-value
// encoder ("<", "/", U+2028 and U+2029 included). Text that is not UTF-8
// becomes the empty literal "" rather than failing the callback.
std::string quote(const std::string& text);
// The page's toast with `text`, marked as a failure when `bad`; nothing on a
// page without toasts.
std::string toastScript(const std::string& text, bool bad = false);

// Each string as a literal, in order; the caller joins them with ",", as in
// "window.__qmrPinsDone && __qmrPinsDone([" + joined + "])".
std::vector<std::string> quoteList(const std::vector<std::string>& items);

// One piece per entry, in the map's order: quoted key, ":", quoted value. The
// caller joins the pieces into an object literal.
std::vector<std::string> quoteMap(const std::map<std::string, std::string>& entries);
std::vector<std::string> quoteMap(const std::vector<std::pair<std::string, std::string>>& entries);

// The text without every character (grapheme) that is neither a letter nor a
// number by its Unicode category. Used on pair codes after upper-casing.
std::string lettersAndDigits(const std::string& text);

// Each piece read as a decimal floating-point number ("+" or "-" sign, a
// fraction, an exponent). Pieces that do not read, and NaN or infinite
// values, are dropped: such a number would end up as a coordinate or a size.
std::vector<double> numberList(const std::vector<std::string>& pieces);

// The last component of a path ("/a/b/" gives "b", "/" gives "/"), or none
// when there is no path.
std::optional<std::string> lastPathComponent(const std::optional<std::string>& path);

// True when every character is an ASCII digit; the empty string passes, so
// callers check the length themselves.
bool isDigitsOnly(std::string_view text);

// True when every piece of a comma-split page list is one to six ASCII
// digits. Callers refuse long lists (over 1400 characters or 200 pieces) first.
bool isPageList(const std::vector<std::string>& pieces);

// True when every string is in the set of known words.
bool allKnown(const std::vector<std::string>& words, const std::set<std::string>& known);

// "," splitting that keeps empty pieces ("1,,2" gives "1", "", "2").
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator);

// A comma-separated list of whole decimal numbers ("2,,x,5" gives 2 and 5):
// each piece with an optional sign and digits only, nothing else (not even a
// blank), becomes one number; empty and other pieces are dropped. Order and
// repeats are kept.
std::vector<long long> wholeNumberList(std::string_view text);
// One whole decimal number read the same way; none for anything else.
std::optional<long long> wholeNumber(std::string_view text);

} // namespace BridgeValues
