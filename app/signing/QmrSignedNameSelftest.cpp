// "--selftest-signed-name": the signed-name rule and the proposed folder on
// fixed cases, one printed line per check.
#include "app/signing/QmrSignedName.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace QmrSignedName {

namespace {

// `want` is the exact text base() must return for `input`; `label` only appears in the printed
// line.
struct NameCase {
    const char *input;
    const char *want;
    const char *label;
};

// The rows pair markers that must go with look-alikes that must stay. Two worth tracing: "Lease
// (Draft, unsigned)" first loses " unsigned", then the comma left before the bracket, and "Lease
// (Draft)" gets the suffix. "Agreement (UNSIGNED) (signed)" loses its first bracket and, as it
// then ends in a signed marker, gets no second one.
const NameCase kNames[] = {
    {"2026-0147 - Harrow Lane Holdings - Engagement Letter - M. Okafor - Jan-Mar 2026 (UNSIGNED)",
     "2026-0147 - Harrow Lane Holdings - Engagement Letter - M. Okafor - Jan-Mar 2026 (signed)",
     "the signature desk's own naming convention"},
    {"Lease [unsigned]", "Lease (signed)", "square brackets"},
    {"W-9 - Unsigned", "W-9 (signed)", "dash separator, title case"},
    {"nda_unsigned", "nda (signed)", "underscore separator"},
    {"Unsigned NDA Acme", "NDA Acme (signed)", "leading marker"},
    {"Consent (for signature)", "Consent (signed)", "the phrase form"},
    {"Offer Letter - To Be Signed", "Offer Letter (signed)", "the other phrase form"},
    {"Agreement (UNSIGNED) (signed)", "Agreement (signed)", "never says signed twice"},
    {"UNSIGNED", "Document (signed)", "nothing left but the marker"},
    {"Sign-up form", "Sign-up form (signed)", "sign as part of a title"},
    {"Signed lease addendum", "Signed lease addendum (signed)", "signed as part of a title"},
    {"Signature Card 2026", "Signature Card 2026 (signed)", "signature as part of a title"},
    {"Resigned members list", "Resigned members list (signed)", "the letters, not the word"},
    {"Document", "Document (signed)", "the plain default"},
    {"Master Services Agreement - Fenwick Tool Works, Inc.",
     "Master Services Agreement - Fenwick Tool Works, Inc. (signed)",
     "a legal suffix keeps its period"},
    {"Notes.", "Notes (signed)", "an ordinary trailing period still goes"},
    {"Sample state form packet (UNSIGNED, sign in Quillmar then print and mail)",
     "Sample state form packet (signed)", "a bracketed note that opens with the marker"},
    {"Consent [unsigned - review first]", "Consent (signed)", "a square-bracket note after a dash"},
    {"Lease (Draft, unsigned)", "Lease (Draft) (signed)",
     "the marker closing a bracket keeps the rest"},
    {"Offer (Unsigned NDA copy)", "Offer (NDA copy) (signed)", "the marker leading a description"},
    {"Packet (signed by both, final)", "Packet (signed by both, final) (signed)",
     "control: a bracket about signing, not unsigned"},
};

// An empty `source` stands for a document with no original, an empty `want` for a refusal to
// propose any folder.
struct FolderCase {
    std::optional<std::string> source;
    std::optional<std::string> want;
    const char *label;
};

// For printing only; the checks compare the optionals themselves, so a folder named "nil" could
// not pass for a refusal.
std::string orNil(const std::optional<std::string> &value) {
    return value ? *value : "nil";
}

} // namespace

bool selftest() {
    // Results are gathered with &= and no check returns early, so one run reports every failing
    // case.
    bool all = true;
    for (const NameCase &c : kNames) {
        const std::string got = base(c.input);
        const bool ok = got == c.want;
        all &= ok;
        std::printf("%s  %s: \"%s\" -> \"%s\"", ok ? "PASS" : "FAIL", c.label, c.input, got.c_str());
        if (!ok)
            std::printf("  (want \"%s\")", c.want);
        std::printf("\n");
    }

    // The first half shows that base() adds no extension of its own, the second that fileName()
    // adds exactly one.
    const bool once = base("X (UNSIGNED)") + ".pdf" == "X (signed).pdf" &&
                      fileName("X (UNSIGNED)") == "X (signed).pdf";
    all &= once;
    std::printf("%s  fileName adds .pdf once\n", once ? "PASS" : "FAIL");

    // The paths are made up and handed to saveFolder() in place of its defaults, so none of these
    // folders has to exist. The trailing slash on `temp` also exercises the trimming of roots.
    const std::string home = "/Users/t";
    const std::string temp = "/var/folders/ab/xyz/T/";
    // The mail, inbox and scratch folders are listed as writable on purpose: their refusal must
    // then come from the location rules and not from the write test. ReadOnly is left out, so that
    // case does rest on the write test.
    const std::set<std::string> writable = {
        "/Users/t/Documents/Forms",
        "/Users/t/Library/CloudStorage/Dropbox-T/Matter",
        "/Users/t/Library/Mobile Documents/com~apple~CloudDocs",
        "/Users/t/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/A1",
        "/var/folders/ab/xyz/T/inbox",
        "/private/tmp/scratch",
    };
    // The set is matched by exact text, and lexically_normal() keeps a trailing slash, so the
    // slash is taken off before the lookup.
    auto isWritable = [&](const std::string &path) {
        std::string p = std::filesystem::path(path).lexically_normal().string();
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
        return writable.count(p) > 0;
    };
    // The file paths are not in the writable set, so saveFolder() falls back to their parent
    // folder; "/Users/t/Documents/Forms" is in it and is used directly. The mail folder is refused
    // as part of home/Library, while CloudStorage and Mobile Documents are exempt from that rule.
    const FolderCase folders[] = {
        {"/Users/t/Documents/Forms/W-9 (UNSIGNED).pdf", "/Users/t/Documents/Forms",
         "a file in an ordinary folder: its own folder"},
        {"/Users/t/Library/CloudStorage/Dropbox-T/Matter/form.pdf",
         "/Users/t/Library/CloudStorage/Dropbox-T/Matter", "Dropbox under ~/Library counts"},
        {"/Users/t/Library/Mobile Documents/com~apple~CloudDocs/form.pdf",
         "/Users/t/Library/Mobile Documents/com~apple~CloudDocs", "iCloud Drive counts"},
        {"/Users/t/Documents/Forms", "/Users/t/Documents/Forms",
         "a folder source (the library) is its own answer"},
        {"/Users/t/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/A1/form.pdf",
         std::nullopt, "a Mail attachment: the panel's own memory"},
        {"/var/folders/ab/xyz/T/inbox/form.pdf", std::nullopt,
         "a temp folder: the panel's own memory"},
        {"/private/tmp/scratch/form.pdf", std::nullopt, "/tmp: the panel's own memory"},
        {"/Users/t/ReadOnly/form.pdf", std::nullopt,
         "a folder that cannot be written: the panel's own memory"},
        {std::nullopt, std::nullopt, "no original: the panel's own memory"},
    };
    for (const FolderCase &c : folders) {
        const auto got = saveFolder(c.source, home, temp, isWritable);
        // Two empty optionals compare equal, so an expected refusal passes only when saveFolder()
        // returned nothing.
        const bool ok = got == c.want;
        all &= ok;
        std::printf("%s  folder, %s: %s -> %s", ok ? "PASS" : "FAIL", c.label,
                    orNil(c.source).c_str(), orNil(got).c_str());
        if (!ok)
            std::printf("  (want %s)", orNil(c.want).c_str());
        std::printf("\n");
    }
    // Pushes buffered lines out before the caller acts on the result.
    std::fflush(stdout);
    return all;
}

} // namespace QmrSignedName
