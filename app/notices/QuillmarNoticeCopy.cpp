/*
 * Supplies the fixed cards that the notice self-test and screenshots work on.
 * QuillmarNotice::selftest() passes the catalogue, the decoy and the rules to the engine, while
 * writeShots() draws the catalogue alone. The "open-failed" entry is made by
 * QuillmarNotice::compose(), so what is tested and drawn there is the card a real post would
 * produce.
 */
#include "app/notices/QuillmarNoticeCopy.h"

#include "app/notices/QuillmarNotice.h"
#include "platform/text/IcuRegex.h"

namespace {

// Sets the body as written, without the cut that show() applies, so an overlong text reaches the
// checks whole.
VKNoticeContent card(const char* title, const char* body, VKNoticeTone tone) {
    VKNoticeContent c;
    c.title = title;
    c.body = body;
    c.tone = tone;
    return c;
}

// Full stops and spaces off both ends.
std::string trimDotsAndSpaces(const std::string& s) {
    size_t b = s.find_first_not_of(". ");
    // Text of nothing but full stops and spaces ends here; past this point the search from the end
    // is sure to find a character. For " Archived. " it runs from index 1 to 8, which gives
    // "Archived".
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(". ") - b + 1);
}

} // namespace

const std::vector<VKNotice::Case>& QuillmarNoticeCopy::cases() {
    using T = VKNoticeTone;
    // Built by a lambda because the last entry comes from a call and is added to the nine literal
    // ones, making ten.
    static const std::vector<VKNotice::Case> list = [] {
        std::vector<VKNotice::Case> v = {
            {"up-to-date", card("You\u2019re up to date", "Quillmar 0.87.8 is the latest version.", T::positive)},
            {"update-failed", card("Download failed", "The network connection was lost.", T::negative)},
            {"no-versions", card("No earlier versions yet",
                                 "There are no copies yet. Quillmar keeps a copy whenever Lease.pdf changes "
                                 "while it is open.",
                                 T::neutral)},
            {"restore-failed", card("Could not restore that version",
                                    "The file could not be read. Your current version is unchanged.", T::negative)},
            {"archived", card("Archived", "Lease.pdf is in your Vellrose library.", T::positive)},
            {"mcp-failed", card("Couldn't connect to Claude Desktop",
                                "Claude Desktop's settings file could not be written.", T::negative)},
            {"finder-first-n", card("Opened the first 20 of 34 items",
                                    "That selection is larger than one Finder request can carry. Open the rest in "
                                    "a second batch, or open the folder itself.",
                                    T::caution)},
            {"no-tabs", card("No open documents to show",
                             "Open a document first, then show your tabs in the library.", T::neutral)},
            {"no-photos", card("No photos found", "The chosen range has no photos to sort.", T::neutral)},
        };
        // The result is dereferenced unchecked, so this kind must stay one that compose() accepts.
        v.emplace_back("open-failed", *QuillmarNotice::compose({{"kind", "open-failed"},
                                                               {"body", "That folder has no files Quillmar can read."}}));
        return v;
    }();
    return list;
}

// Kept apart from cases(), so it never appears among the screenshots.
const VKNoticeContent& QuillmarNoticeCopy::decoy() {
    static const VKNoticeContent c =
        card("No earlier versions yet",
             "Quillmar keeps recent copies of a document it has open, so you can bring one back if the file "
             "changes. There are no earlier versions of \u201CLease.pdf\u201D to restore yet.",
             VKNoticeTone::neutral);
    return c;
}

const std::vector<VKNotice::Rule>& QuillmarNoticeCopy::rules() {
    static const std::vector<VKNotice::Rule> list = {
        {"the body adds something the title does not say", [](const VKNoticeContent& c) {
             // Case and the body's outer full stops do not count: the title "Archived" with the
             // body "archived." breaks the rule.
             return platform::text::lowercase(trimDotsAndSpaces(c.body)) != platform::text::lowercase(c.title);
         }}};
    return list;
}
