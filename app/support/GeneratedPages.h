#pragma once
// The pages the application writes itself (the "preparing" page shown while
// an engine run works, and the page shown after the user cancels it) and the
// small text helpers used when building pages, scripts and command URLs.
#include <optional>
#include <string>
#include <string_view>

// The loading page for a brand name: title "<name> · preparing…", the pulse
// mark, the name, a status line that changes every 1.5 s of wall-clock time, a
// "Cancel" link to "qeliz://cancel", and a script that reloads the page every
// 1.4 s so it shows whatever the file then holds. The program entry composes
// kLoadingHTML with it once at start-up.
std::string loadingHTML(const std::string &brandName);

// Stops the loading page's timers. The page replaces itself every 1.4 s so that
// it shows what an engine run writes into it; a replacement that comes while
// the next page is still loading cancels that load, and on a busy machine
// every retry can lose the same race. So the page is held before the tab
// moves on.
inline constexpr const char *kHoldLoadingPageJS = "for(var i=1;i<10000;i++)clearTimeout(i);";

// Writes kLoadingHTML atomically to a new "<work folder>/.loading-<UUID>.html"
// (creating the work folder) and returns the path, even when the write failed:
// the caller then has a page that will not load.
std::string newLoadingFile();

// The "Review canceled" page with its four next steps, for kBrand's name.
std::string cancelledHTML();

// Whether `path` is a page the application generated: an existing hidden
// ".html" file (".name.html") directly in the working folder, once symbolic
// links are followed. Only such pages (and the engine's own) may take over a
// review tab; any other HTML file is foreign.
bool isGeneratedPage(const std::string &path);

// The Content-Security-Policy directives every page of ours carries: no
// frames of any kind, so nothing inside a page can speak for its window.
inline constexpr const char *kNoFramesPolicy = "frame-src 'none'; child-src 'none'; object-src 'none'";

// The <meta> element that gives a page `policy`, for the top of its head.
std::string policyMeta(const std::string &policy);

// The start of a page the application carries as text (the ask and compare
// intake pages): the doctype, UTF-8, a policy that allows only the page's own
// inline script and styles (no files, no network, no frames), and the title,
// which is escaped here.
std::string inlinePageHead(const std::string &title);

// `text` with every `from` replaced by `to`, scanning left to right; a
// replacement is never searched again.
std::string replacingEvery(std::string text, const std::string &from, const std::string &to);

// Safe as HTML element content or a double-quoted attribute value: & < > and
// the double quote become entities; single quotes are left alone.
std::string htmlEscape(std::string_view text);

// The percent-decoded value of the URL's first query item called `name`
// (case-sensitive); nothing when the URL does not split into components, has
// no query or no such item, or that first item has no "=" value. Later items
// of the same name are not consulted; "+" stays "+".
std::optional<std::string> urlQuery(std::string_view url, std::string_view name);
