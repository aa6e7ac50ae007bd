/*
 * Builds and edits reader page URLs as ordered lists of query items. readerURL and spareReaderURL
 * gather items from the environment, the configuration and their arguments, then pass them to
 * withQueryItems, which puts them on the page's file URL. The forms without an environment
 * argument use readerEnvironment(). stampGeneration works on a finished address, splitting it and
 * encoding it again through the same helpers.
 */
#include "app/review/core/ReaderAddress.h"

#include "app/review/core/ReaderEnvironment.h"
#include "app/support/ConfigDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>

using platform::QueryItem;
using platform::UrlComponents;

namespace {

// Only a stored JSON false gives "0"; a missing key, or a value of another type such as the text
// "false", gives "1".
std::string configSwitch(const std::string& key) {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find(key);
    bool on = it != cfg.end() && it->is_boolean() ? it->get<bool>() : true;
    return on ? "1" : "0";
}

std::string configZoom() {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find("reader_default_zoom");
    return it != cfg.end() && it->is_string() ? it->get<std::string>() : "page-width";
}

// Whole milliseconds since 1970 of the file's modification time, truncated
// toward zero; nothing when the attributes cannot be read.
std::optional<int64_t> modificationMillis(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a linked document reports the time of the file it points to.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    long double seconds = static_cast<long double>(st.st_mtim.tv_sec) +
                          static_cast<long double>(st.st_mtim.tv_nsec) / 1e9L;
    // For 1700000000 s and 123456789 ns this gives 1700000000123; the remaining fraction of a
    // millisecond is cut off, not rounded.
    return static_cast<int64_t>(std::trunc(seconds * 1000.0L));
}

} // namespace

std::optional<std::vector<QueryItem>> queryItemsOf(std::string_view url) {
    auto parts = UrlComponents::split(url);
    if (!parts)
        return std::nullopt;
    return parts->queryItems();
}

std::optional<std::string> withQueryItems(std::string_view url, const std::vector<QueryItem>& items) {
    auto parts = UrlComponents::split(url);
    if (!parts)
        return std::nullopt;
    std::string out;
    if (!parts->scheme.empty())
        out += parts->scheme + ":";
    // A host that is present but empty still writes "//", which keeps the three slashes of a file
    // URL.
    if (parts->host)
        out += "//" + *parts->host;
    out += parts->path;
    // The encoding of query items is UrlComponents::build's; take its "?..." tail.
    std::string built = UrlComponents::build("x", "", items);
    out += built.substr(std::string_view("x://").size());
    if (parts->fragment)
        out += "#" + *parts->fragment;
    return out;
}

// With generation 4, "?pdf=a&gen=3&z=1" becomes "?gen=4&pdf=a&z=1"; an address without a query
// gets just the new item.
std::string stampGeneration(const std::string& address, int64_t generation) {
    auto parts = UrlComponents::split(address);
    if (!parts)
        return address;
    auto items = parts->queryItems();
    std::vector<QueryItem> stamped = {{"gen", std::to_string(generation)}};
    if (items)
        for (auto& item : *items)
            if (item.name != "gen")
                stamped.push_back(std::move(item));
    return withQueryItems(address, stamped).value_or(address);
}

std::optional<std::string> spareReaderURL() {
    return spareReaderURL(readerEnvironment());
}

std::optional<std::string> spareReaderURL(ReaderEnvironment &env) {
    std::string pagePath = env.readerPagePath();
    if (pagePath.empty() || pagePath.front() != '/')
        return std::nullopt;
    std::vector<QueryItem> items = {
        {"spare", "1"},
        {"theme", env.resolvedScheme()},
        {"sb", configSwitch("reader_statusbar")},
        {"z", configZoom()},
        {"zw", configSwitch("reader_zoom_with_window")},
        {"ptmode", env.readingThemeFollowsSystem() ? "system" : "perfile"}};
    if (env.pagesDarkNow())
        items.push_back({"ptheme", "night"});
    return withQueryItems(platform::fileURLForPath(pagePath), items);
}

std::optional<std::string> readerURL(const std::string& pdf, const std::string& orig,
                                     std::optional<int64_t> page,
                                     const std::optional<std::string>& verb,
                                     const std::optional<ReaderRunContext>& run, bool justSigned) {
    return readerURL(readerEnvironment(), pdf, orig, page, verb, run, justSigned);
}

std::optional<std::string> readerURL(ReaderEnvironment& env, const std::string& pdf,
                                     const std::string& orig, std::optional<int64_t> page,
                                     const std::optional<std::string>& verb,
                                     const std::optional<ReaderRunContext>& run, bool justSigned) {
    std::string pagePath = env.readerPagePath();
    if (pagePath.empty() || pagePath.front() != '/')
        return std::nullopt;

    std::vector<QueryItem> items;
    auto add = [&](std::string name, std::string value) {
        items.push_back({std::move(name), std::move(value)});
    };
    add("pdf", pdf);
    add("orig", orig);
    add("theme", env.resolvedScheme());

    const std::string& identityPath = orig.empty() ? pdf : orig;
    // The id comes before the modification time because the lookup may write to the file. Read in
    // the other order, docmtime could hold the time from before that write and no longer match the
    // file.
    if (auto id = env.documentId(identityPath))
        add("docid", *id);
    if (auto ms = modificationMillis(identityPath))
        add("docmtime", std::to_string(*ms));

    add("sb", configSwitch("reader_statusbar"));
    add("z", configZoom());
    add("zw", configSwitch("reader_zoom_with_window"));
    bool follows = env.readingThemeFollowsSystem();
    add("ptmode", follows ? "system" : "perfile");
    if (env.pagesDarkNow())
        add("ptheme", "night");

    // The pair code is a secret and stays out of the address; only the
    // "no sync" hint travels.
    if (env.librarySyncOn()) {
        // With sync on, an ordinary launch never adds the hint, even when no pair code is saved;
        // the && keeps pairCode() from being called there.
        if (env.testLaunch() && env.pairCode().empty()) // no keyring read outside tests
            add("nosync", "1");
    } else {
        add("nosync", "1");
    }

    // Zero and negative page numbers are left out, just like a missing one.
    if (page && *page >= 1)
        add("page", std::to_string(*page));
    if (verb && !verb->empty())
        add("verb", *verb);
    if (justSigned)
        add("justsigned", "1");
    // A run of one document sends none of the run items, replay included. The index counts from 0
    // but the address from 1, so index 0 of 3 travels as "1/3".
    if (run && run->total >= 2) {
        add("run", std::to_string(run->index + 1) + "/" + std::to_string(run->total));
        add("runname", run->name);
        if (run->same >= 1)
            add("samecopies", std::to_string(run->same));
        if (run->replay)
            add("replay", "1");
    }
    return withQueryItems(platform::fileURLForPath(pagePath), items);
}
