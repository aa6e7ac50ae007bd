#include "app/permissions/model/QmrFinderRequest.h"

#include "platform/DecimalText.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <iostream>

using platform::QueryItem;
using platform::UrlComponents;

namespace {

constexpr std::string_view kScheme = "qeliz";
constexpr std::string_view kHost = "finder";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// With duplicate names the first item wins. The result points into `items`, so it is valid only
// while that vector lives unchanged; null means no such item.
const QueryItem *firstNamed(const std::vector<QueryItem> &items, std::string_view name) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const QueryItem &i) { return i.name == name; });
    return it == items.end() ? nullptr : &*it;
}

} // namespace

std::optional<QmrFinderRequest> QmrFinderRequest::parse(std::string_view link) {
    auto parts = UrlComponents::split(link);
    if (!parts || lower(parts->scheme) != kScheme)
        return std::nullopt;
    if (!parts->host || lower(*parts->host) != kHost)
        return std::nullopt;
    auto items = parts->queryItems();
    if (!items)
        return std::nullopt;

    QmrFinderRequest request;
    // Unusable path items are skipped rather than failing the link, so "path=&path=/a.pdf" still
    // gives one path. Item names are compared exactly, unlike the scheme, host and action.
    for (const QueryItem &item : *items) {
        if (item.name != "path" || !item.value || item.value->empty())
            continue;
        if (item.value->find('\0') != std::string::npos)
            continue;
        request.paths.push_back(*item.value);
    }
    // Tested after the filtering, so a link whose path items were all dropped is refused just like
    // one that had none. This keeps the rule that a returned request has at least one path.
    if (request.paths.empty())
        return std::nullopt;

    const QueryItem *action = firstNamed(*items, "action");
    // A missing action, one without a value and an unknown verb all fall through to open; "SHARE"
    // still counts as share. The stored action is always one of the two constants, never the
    // sender's spelling.
    bool share = action && action->value && lower(*action->value) == kShare;
    request.action = std::string(share ? kShare : kOpen);
    request.needsConfirmation = share;

    // The count is kept as declared and not compared with the paths, since a capped link carries
    // fewer paths than it counts.
    if (const QueryItem *count = firstNamed(*items, "count"); count && count->value)
        request.declaredCount = platform::decimalValue<int64_t>(*count->value);
    return request;
}

std::optional<std::string> QmrFinderRequest::makeLink(std::string_view action,
                                                      const std::vector<std::string> &paths) {
    if (paths.empty())
        return std::nullopt;
    // The count is taken before the cap, so 250 paths give count=250 and 200 path items, and the
    // receiver can tell that the selection was larger.
    std::vector<QueryItem> items = {{"action", std::string(action)},
                                    {"count", std::to_string(paths.size())}};
    size_t carried = std::min(paths.size(), maxPaths);
    for (size_t i = 0; i < carried; ++i)
        items.push_back({"path", paths[i]});
    return UrlComponents::build(kScheme, kHost, items);
}

bool QmrFinderRequest::selftest(std::ostream &out, std::ostream &err) {
    bool ok = true;
    // Records a failure without stopping, so one run reports every failing case.
    auto fail = [&](const std::string &reason) {
        err << "SELFTEST FAIL: " << reason << "\n";
        ok = false;
    };
    auto joined = [](const std::vector<std::string> &paths) {
        std::string s = "[";
        for (size_t i = 0; i < paths.size(); ++i)
            s += (i ? ", " : "") + paths[i];
        return s + "]";
    };

    struct Decoy {
        std::string link;
        const char *why;
    };
    const Decoy decoys[] = {
        {UrlComponents::build(kScheme, "reader", {{"path", "/tmp/x.pdf"}}),
         "right scheme, DIFFERENT host, and it carries a real `path` query item: this is a live "
         "in-app callback shape, so only the host check can refuse it"},
        {"qeliz://fda",
         "right scheme, different host, no query string: refused one layer earlier, by the "
         "queryItems guard rather than the host check, kept as a second, cheaper line of defence "
         "and labelled as such"},
        {"qeliz://finder?action=share",
         "a finder request carrying NO path at all: sharing 'nothing' must be a no-op, never a "
         "crash and never a share of the front document"},
        {"qeliz://finder?action=open&path=",
         "a path query item present but EMPTY, which is what a selection of a file with an "
         "unrepresentable name would produce"},
        {"file:///tmp/x.pdf",
         "an ordinary file URL, which arrives through the same delegate method and must never be "
         "read as a Finder request"},
    };
    // A decoy that cannot even be split would be refused for the wrong reason and prove nothing,
    // so that counts as a failure of its own.
    for (const Decoy &d : decoys) {
        if (!UrlComponents::split(d.link))
            fail("decoy URL did not even construct: " + d.link);
        else if (parse(d.link))
            fail("decoy was ACCEPTED (" + d.link + "): " + d.why);
    }

    // Builds the link with the same call as makeLink(), so each control tests writing and reading
    // together.
    auto control = [](std::vector<QueryItem> items) {
        return parse(UrlComponents::build(kScheme, kHost, items));
    };
    // The spaces and "&" are deliberate: an unescaped "&" would end the path item early and break
    // the round trip.
    const std::string documentsPath = "/home/user/Documents/Terms & Conditions 2024.pdf";
    if (auto r = control({{"action", "share"}, {"count", "1"}, {"path", documentsPath}}); !r) {
        fail("control 1 did not parse");
    } else {
        if (r->action != kShare)
            fail("control 1 action was " + r->action + ", not share");
        if (r->paths != std::vector<std::string>{documentsPath})
            fail("control 1 path round trip broke: " + joined(r->paths));
        if (r->declaredCount != 1)
            fail("control 1 count was " +
                 (r->declaredCount ? std::to_string(*r->declaredCount) : std::string("none")));
    }
    // Deliberately not in alphabetical order, so any sorting along the way shows up as a mismatch.
    const std::vector<std::string> three = {"/b.pdf", "/a.pdf", "/c.pdf"};
    if (auto r = control({{"action", "open"},
                          {"count", "3"},
                          {"path", three[0]},
                          {"path", three[1]},
                          {"path", three[2]}});
        !r) {
        fail("control 2 did not parse");
    } else if (r->paths != three) {
        fail("control 2 lost or reordered paths: " + joined(r->paths));
    }
    if (auto r = control({{"action", "open"}, {"count", "900"}, {"path", "/one.pdf"}}); !r)
        fail("control 3 did not parse");
    else if (r->declaredCount != 900)
        fail("control 3 lost the declared count");
    if (auto r = control({{"action", "publish"}, {"path", "/x.pdf"}}); !r)
        fail("control 4 did not parse");
    else if (r->action != kOpen)
        fail("control 4: unknown verb resolved to " + r->action + ", not open");

    // The numbers in this summary are fixed text; adjust them when adding or removing a case.
    out << (ok ? "finder-url selftest OK (5 decoys refused, 4 controls parsed)\n"
               : "finder-url selftest FAILED\n");
    return ok;
}

bool QmrFinderRequest::selftest() {
    return selftest(std::cout, std::cerr);
}
