/*
 * Turns the text arguments of a page command into numbers, lists and an image request. Bad input
 * does not raise an error: it gives no value, a shorter list or a default, and the caller decides
 * whether that is enough to act on. Page numbers count from 1 in the URL and from 0 in the index
 * functions.
 */
#include "app/review/tools/PageOpQuery.h"

#include "app/support/GeneratedPages.h"
#include "platform/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PageOpQuery {
namespace {

std::optional<int> whole(std::string_view text) {
    auto value = platform::decimalValue<long long>(text);
    // Read wide first, then checked, so 3000000000 gives no value instead of a wrapped int.
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

std::vector<int> numberList(std::string_view text) {
    std::vector<int> out;
    size_t start = 0;
    // For "1,,3" the pieces are "1", "" and "3". The last one ends at size 4, start becomes 5 and
    // the loop stops.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        if (auto n = whole(piece))
            out.push_back(*n);
        start = comma + 1;
    }
    return out;
}

} // namespace

std::optional<int> wholeItem(std::string_view url, std::string_view name) {
    auto text = urlQuery(url, name);
    return text ? whole(*text) : std::nullopt;
}

std::vector<int> listItem(std::string_view url, std::string_view name) {
    auto text = urlQuery(url, name);
    return text ? numberList(*text) : std::vector<int>{};
}

std::vector<int> pages1(std::string_view url) {
    // A present "pages" wins even when nothing in it is a number: "pages=x&page=4" gives an empty
    // list, not 4.
    if (auto pages = urlQuery(url, "pages"))
        return numberList(*pages);
    if (auto page = wholeItem(url, "page"))
        return {*page};
    return {};
}

std::set<int> idx0(std::string_view url) {
    auto list = indexList(url);
    return {list.begin(), list.end()};
}

std::vector<int> indexList(std::string_view url) {
    std::vector<int> out;
    // The smallest int is skipped because subtracting one would overflow. Other values are not
    // checked against the document: 0 becomes -1.
    for (int n : pages1(url))
        if (n > std::numeric_limits<int>::min())
            out.push_back(n - 1);
    return out;
}

double clampDpi(double dpi) {
    // NaN would slip through the comparisons below, so it is replaced first. In range terms, 1200
    // becomes 600 and 10 becomes 36.
    if (!std::isfinite(dpi))
        return 150;
    return std::max(36.0, std::min(600.0, dpi));
}

ImageRequest imageRequest(std::string_view url) {
    ImageRequest request;
    // The length test comes before the two characters are read; the cast is needed because tolower
    // is undefined for negative char values.
    if (auto fmt = urlQuery(url, "fmt"); fmt && fmt->size() >= 2) {
        char a = static_cast<char>(std::tolower(static_cast<unsigned char>((*fmt)[0])));
        char b = static_cast<char>(std::tolower(static_cast<unsigned char>((*fmt)[1])));
        request.jpeg = a == 'j' && b == 'p';
    }
    if (auto dpi = urlQuery(url, "dpi"))
        if (auto value = platform::decimalValue<double>(*dpi))
            request.dpi = *value;
    request.dpi = clampDpi(request.dpi);
    return request;
}

std::string pagesText(const std::set<int> &indexes) {
    if (indexes.size() == 1)
        return "page " + std::to_string(*indexes.begin() + 1);
    return std::to_string(indexes.size()) + " pages";
}

std::string countText(long long n, const std::string &noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace PageOpQuery
