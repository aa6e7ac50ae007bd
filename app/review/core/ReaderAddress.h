#pragma once
// The reader address: the reader page's file URL whose query tells the page
// everything about what to show and how. Every route that puts a document
// into a reader builds its address here; ReviewWC's loadReader then puts a
// "gen" item first.
//
// Query items, always in this order (optional ones are left out, never sent
// empty): pdf, orig, theme, docid?, docmtime?, sb, z, zw, ptmode, ptheme?,
// nosync?, page?, verb?, justsigned?, run?, runname?, samecopies?, replay?.
// Values are percent-encoded so they decode back to the same bytes under the
// page's URLSearchParams as well ("+" and "&" included).
//
// The address never carries a secret: this machine's pair code stays out of
// it (the page is given what it needs through the bridge instead).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/UrlComponents.h"

class ReaderEnvironment;

// A sign run's place for the current document.
struct ReaderRunContext {
    int64_t index = 0; // zero-based position in the run
    int64_t total = 0; // documents in the run
    std::string name;  // the run's display name
    int64_t same = 0;  // same-form copies
    bool replay = false;
};

// The address for a document. pdf is the file whose bytes the page shows;
// orig the user's document (may be empty). Items 4 and 5 (id and modification
// time) come from orig when it is not empty, else pdf; the id lookup may write
// an id to the file. Configuration is read afresh for every item. Answers
// nothing only when no URL can be formed (the caller then loads nothing).
std::optional<std::string> readerURL(const std::string& pdf, const std::string& orig,
                                     std::optional<int64_t> page = std::nullopt,
                                     const std::optional<std::string>& verb = std::nullopt,
                                     const std::optional<ReaderRunContext>& run = std::nullopt,
                                     bool justSigned = false);
std::optional<std::string> readerURL(ReaderEnvironment& env, const std::string& pdf,
                                     const std::string& orig, std::optional<int64_t> page,
                                     const std::optional<std::string>& verb,
                                     const std::optional<ReaderRunContext>& run, bool justSigned);

// The address of a spare reader page (ReaderWarmer): no document, the page
// loads everything it can ahead and waits to be handed one. Items: spare=1,
// theme, sb, z, zw, ptmode, ptheme? (its chrome until then). Nothing when no
// URL can be formed.
std::optional<std::string> spareReaderURL();
std::optional<std::string> spareReaderURL(ReaderEnvironment &env);

// The query items of a URL in order; nothing when it does not split or has no
// query.
std::optional<std::vector<platform::QueryItem>> queryItemsOf(std::string_view url);

// The same URL with its query replaced by `items` (encoded as above); scheme,
// host, path and fragment are kept as written. Nothing when the URL does not
// split.
std::optional<std::string> withQueryItems(std::string_view url,
                                          const std::vector<platform::QueryItem>& items);

// The address with "gen" = generation as its first item and no other "gen"
// item; the other items keep their order. The address unchanged when it does
// not split.
std::string stampGeneration(const std::string& address, int64_t generation);

