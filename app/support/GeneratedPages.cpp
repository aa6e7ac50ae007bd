/*
 * Builds the program's own HTML pages, for loading and for a cancelled review, and recognises such
 * files on disk. Both pages begin with pageStart, which sets a content policy that blocks outside
 * loads, and the brand name passes through htmlEscape before it is joined in. newLoadingFile
 * writes a page under a hidden name in the archive folder, and isGeneratedPage accepts names of
 * that shape directly in that folder. The remaining helpers escape text, replace substrings and
 * read one value from a URL's query.
 */
#include "app/support/GeneratedPages.h"
#include "platform/url/UrlComponents.h"

#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"

#include <filesystem>

namespace {

// Works in one pass, so replacement text is not searched again.
std::string replaceAll(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

// Characters a URL may not hold unescaped; such a URL does not split.
bool hasForbiddenCharacter(std::string_view url) {
    // Bytes from 0x80 up are refused too, so text beyond ASCII must arrive percent-encoded.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || c >= 0x80)
            return true;
    return false;
}

// The head both pages share, up to the page's own styles: the policy (no
// loads but inline styles and, where the page has one, its inline script),
// the title (already escaped) and the light page colours and type, centred
// both ways.
std::string pageStart(const std::string &title, bool inlineScript) {
    // Everything is blocked first and then single kinds are allowed. A page built without
    // inlineScript cannot run a script even if its markup holds one.
    std::string policy = "default-src 'none'; style-src 'unsafe-inline'; ";
    if (inlineScript)
        policy += "script-src 'unsafe-inline'; ";
    policy += "base-uri 'none'; form-action 'none'; ";
    policy += kNoFramesPolicy;
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">" + policyMeta(policy) + "<title>" +
           title + "</title>\n<style>\nhtml,body{height:100%;margin:0}\n"
           "body{display:flex;align-items:center;justify-content:center;background:#F4EFE4;color:#"
           "3A3F45;"
           "font-family:Cambria,'Big Caslon','Hoefler Text',Georgia,serif}\n";
}

} // namespace

// Builds a page that reloads its own address every 1.4 seconds, so it gives way to whatever that
// address holds next. The name is escaped once and used in both title and body.
std::string loadingHTML(const std::string &brandName) {
    std::string name = htmlEscape(brandName);
    std::string page = pageStart(name + " · preparing…", true);
    page += ".c{text-align:center}\n";
    // The box takes the size of the largest ring. The absolute position with automatic margins
    // centres the 88, 58, 30 and 12 pixel shapes on one point.
    page += ".apl{position:relative;width:88px;height:88px;margin:0 auto 24px}\n";
    page +=
        ".apl>div{position:absolute;inset:0;margin:auto;border-radius:50%;box-sizing:border-box}\n";
    page += ".o{width:88px;height:88px;border:5px solid rgba(120,96,48,.22);animation:apf 2.6s "
            "ease-in-out infinite}\n";
    // The rings share one animation with delays of 0, 0.2 and 0.4 seconds, so the pulse travels
    // from the outside in.
    page += ".m{width:58px;height:58px;border:5px solid rgba(120,96,48,.4);animation:apf 2.6s "
            "ease-in-out .2s infinite}\n";
    page += ".i{width:30px;height:30px;border:6px solid #C8A872;animation:apf 2.6s ease-in-out .4s "
            "infinite}\n";
    page +=
        ".cr{width:12px;height:12px;background:#C8A872;animation:apc 2.6s ease-in-out infinite}\n";
    page += "@keyframes "
            "apf{0%,100%{opacity:.42;transform:scale(1.12)}50%{opacity:1;transform:scale(.9)}}\n";
    page += "@keyframes apc{0%,100%{box-shadow:0 0 0 0 rgba(200,168,114,0);opacity:.75}"
            "50%{box-shadow:0 0 14px 2px rgba(200,168,114,.55);opacity:1}}\n";
    page += ".b{font-size:31px;color:#2A2D30;letter-spacing:.01em}\n";
    page += ".s{font-size:14px;color:#6A6F75;margin-top:12px;min-height:18px}\n";
    page += ".cx{display:inline-block;margin-top:24px;font-size:13px;color:#8A4034;text-decoration:"
            "none;"
            "border:1px solid #E0C9C4;padding:8px 18px;border-radius:9px}\n";
    page += ".cx:hover{background:#F6ECE8}\n";
    // Media queries add no specificity, so these rules win over the light ones just because they
    // come later; keep them below.
    page += "@media (prefers-color-scheme:dark){body{background:#1b1b1d;color:#C9C4BB}"
            ".o{border-color:rgba(246,241,231,.26)}.m{border-color:rgba(246,241,231,.5)}"
            ".b{color:#F0EBE1}.s{color:#9A9690}"
            ".cx{color:#E0A99C;border-color:rgba(255,255,255,.16)}.cx:hover{background:rgba(255,"
            "255,255,.06)}}\n";
    // The selector .apl>div has a class and an element and so outranks .o, .m, .i and .cr, which
    // set the animations.
    page += "@media (prefers-reduced-motion:reduce){.apl>div{animation:none}}\n";
    page += "</style></head>\n";
    page +=
        "<body><div class=\"c\"><div class=\"apl\"><div class=\"o\"></div><div class=\"m\"></div>"
        "<div class=\"i\"></div><div class=\"cr\"></div></div>";
    page += "<div class=\"b\">" + name + "</div>";
    // This text shows until the script runs, and stays if the script does not.
    page += "<div class=\"s\" id=\"s\">Taking a gander…</div>";
    page += "<a class=\"cx\" href=\"qeliz://cancel\">Cancel</a></div>\n";
    // A reload loses all page state, so the line is picked from the clock: at 4600 ms, 4600/1500
    // rounds down to 3 and gives the fourth line. The 5 must match the number of lines. The old
    // query and fragment are cut before the new time is added, so the address does not grow, and
    // location.replace adds no history entry.
    page +=
        "<script>\n(function(){var L=[\"Taking a gander…\",\"Gathering your files…\","
        "\"Looking everything over…\",\"Lining up your review…\",\"Bringing the best forward…\"];"
        "var s=document.getElementById(\"s\");if(s)s.textContent=L[Math.floor(Date.now()/1500)%5];"
        "setTimeout(function(){location.replace(location.href.split(/[?#]/"
        ")[0]+\"?_=\"+Date.now())},1400)})();\n"
        "</script></body></html>\n";
    return page;
}

// The folder is made before the write. The leading dot and the .html ending are what
// isGeneratedPage looks for, so the two must change together; the random part keeps names apart.
std::string newLoadingFile() {
    platform::Paths::makePrivateFolder(kArchive);
    std::string path = kArchive + "/.loading-" + platform::crypto::randomUUID() + ".html";
    platform::FileIO::writeAtomic(path, kLoadingHTML, platform::Paths::kPrivateFileMode);
    return path;
}

// Passes false for the script, so this page's choices are plain links that work without one.
std::string cancelledHTML() {
    std::string name = htmlEscape(kBrand.name);
    std::string page = pageStart(name, false);
    page += ".c{width:420px;text-align:center}\n";
    page += ".b{font-size:30px;color:#2A2D30;letter-spacing:.01em}\n";
    page += ".s{font-size:14px;color:#6A6F75;margin:14px 0 26px}\n";
    page += ".col{display:flex;flex-direction:column;gap:10px}\n";
    page += ".btn{display:block;font-size:14px;text-decoration:none;color:#4A4034;border:1.5px "
            "solid #DCD2BB;"
            "background:#fff;padding:11px 18px;border-radius:10px}\n";
    page += ".btn:hover{border-color:#C8A872}\n";
    // The second class marks the main choice and outranks the plain .btn colours.
    page += ".btn.p{background:#C8A872;border-color:#C8A872;color:#23262A;font-weight:bold}\n";
    page += ".n{margin-top:18px;font-size:12px;color:#9A9088}\n";
    page +=
        "@media (prefers-color-scheme:dark){body{background:#1b1b1d;color:#C9C4BB}.b{color:#F0EBE1}"
        ".s{color:#9A9690}.btn{color:#E8E2D6;border-color:rgba(255,255,255,.16);background:rgba("
        "255,255,255,.05)}"
        ".btn:hover{border-color:#C8A872}.btn.p{background:#C8A872;border-color:#C8A872;color:#"
        "1b1b1d}}\n";
    page += "</style></head>\n";
    page += "<body><div class=\"c\"><div class=\"b\">" + name + "</div>";
    page += "<div class=\"s\">Review canceled. What next?</div>";
    page += "<div class=\"col\">"
            "<a class=\"btn p\" href=\"qeliz://retry\">Try this folder again</a>"
            "<a class=\"btn\" href=\"qeliz://adjust\">Change what's included…</a>"
            "<a class=\"btn\" href=\"qeliz://open\">Open a different folder…</a>"
            "<a class=\"btn\" href=\"qeliz://prefs\">Preferences…</a></div>";
    page += "<div class=\"n\">or just close this window (⌘W)</div></div></body></html>\n";
    return page;
}

// Answers for the file a path really leads to: canonical resolves links and "..", so a link in the
// archive to a file elsewhere is judged by its target. A missing file gives false.
bool isGeneratedPage(const std::string &path) {
    if (path.find('\0') != std::string::npos)
        return false; // the system would read a shorter name
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec))
        return false;
    // The archive folder is resolved as well, or a link within its own path would make the
    // comparison fail. Comparing the parent excludes files in subfolders.
    std::filesystem::path folder = std::filesystem::canonical(kArchive, ec);
    if (ec || real.parent_path() != folder)
        return false;
    std::string name = real.filename().string();
    // The length test comes first because size() - 5 would wrap around for shorter names.
    // ".a.html" passes with 7 characters; ".html" alone does not.
    return name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, ".html") == 0;
}

// The policy goes into a double-quoted attribute, so its double quotes are escaped; its single
// quotes pass through unchanged.
std::string policyMeta(const std::string &policy) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + htmlEscape(policy) + "\">";
}

// Escapes the title itself, unlike pageStart, so callers pass plain text; an already escaped title
// would be escaped twice. The head is left open for the caller to add to and close.
std::string inlinePageHead(const std::string &title) {
    const std::string policy = std::string("default-src 'none'; style-src 'unsafe-inline'; "
                                           "script-src 'unsafe-inline'; base-uri 'none'; "
                                           "form-action 'none'; ") +
                               kNoFramesPolicy;
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">" + policyMeta(policy) +
           "<title>" + htmlEscape(title) + "</title>\n";
}

std::string replacingEvery(std::string text, const std::string &from, const std::string &to) {
    // An empty search text is found at every position, so the loop below would not end.
    if (from.empty())
        return text;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The ampersand must come first; otherwise the "&lt;" made from "<" would become "&amp;lt;".
// Single quotes are not escaped, so the result belongs in text or double-quoted attributes.
std::string htmlEscape(std::string_view text) {
    std::string out = replaceAll(text, '&', "&amp;");
    out = replaceAll(out, '<', "&lt;");
    out = replaceAll(out, '>', "&gt;");
    return replaceAll(out, '"', "&quot;");
}

// Returns the decoded value of the first item with the given name: for "a=1&b=c%20d" and "b" it
// gives "c d".
std::optional<std::string> urlQuery(std::string_view url, std::string_view name) {
    if (hasForbiddenCharacter(url))
        return std::nullopt;
    // The fragment goes first, since a question mark inside it does not start a query.
    auto fragment = url.find('#');
    if (fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    auto mark = url.find('?');
    if (mark == std::string_view::npos)
        return std::nullopt;
    std::string_view query = url.substr(mark + 1);
    // The query is checked as a whole, so one part that cannot be decoded rejects it even when the
    // wanted item is well-formed.
    if (!platform::percentDecode(query))
        return std::nullopt;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos)
            amp = query.size();
        std::string_view item = query.substr(start, amp - start);
        auto eq = item.find('=');
        // Without an equals sign eq is npos, and substr then takes the whole item as the name.
        auto itemName = platform::percentDecode(item.substr(0, eq));
        if (itemName && *itemName == name) {
            // A bare name gives nothing, while a name followed by "=" gives an empty text. Either
            // way the first match decides and later duplicates are not read.
            if (eq == std::string_view::npos)
                return std::nullopt;
            return platform::percentDecode(item.substr(eq + 1));
        }
        start = amp + 1;
    }
    return std::nullopt;
}
