#pragma once
// Reading the arguments of a "pageop" command. Pure: no state, any thread.
//
// Numbers are whole decimal numbers: an optional sign and digits, nothing
// else (no blanks). Lists are split at "," with empty pieces dropped; a piece
// that is not a whole number is skipped, so "1, 3" reads as [1].
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace PageOpQuery {

// The item's whole-number value; none when absent, empty or not whole (or
// beyond an int).
std::optional<int> wholeItem(std::string_view url, std::string_view name);
// The item read as a number list; empty when absent.
std::vector<int> listItem(std::string_view url, std::string_view name);
// The 1-based page numbers: "pages" in the order given (repeats kept); when
// "pages" is absent, "page" as a one-element list when it is whole.
std::vector<int> pages1(std::string_view url);
// The 0-based indexes of pages1().
std::set<int> idx0(std::string_view url);
// pages1() minus one each, in order.
std::vector<int> indexList(std::string_view url);

// What "toimages" is asked for: JPEG when "fmt" starts with "jp" (any case),
// else PNG; "dpi" as a decimal number (150 when absent, unreadable or not
// finite), kept within 36 to 600.
struct ImageRequest {
    bool jpeg = false;
    double dpi = 150;
};
ImageRequest imageRequest(std::string_view url);
double clampDpi(double dpi);

// "page 4" for one index (3), else "2 pages".
std::string pagesText(const std::set<int> &indexes);
// "1 page", "3 pages".
std::string countText(long long n, const std::string &noun = "page");

} // namespace PageOpQuery
