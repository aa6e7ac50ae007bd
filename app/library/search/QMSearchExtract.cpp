// Turning documents into chunks: PDF text (or recognised text), word-processing
// and RTF paragraphs, plain-text lines and cloud-document pointers.
#include "app/library/search/QMSearchIndex.h"
#include "app/library/search/QMSearchPool.h"

#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/PdfTextReader.h"
#include "platform/text/Graphemes.h"
#include "platform/text/RtfText.h"
#include "platform/text/Utf8.h"
#include "platform/text/WordText.h"

#include <nlohmann/json.hpp>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>

namespace {

// Splits at every newline character; each one is a break of its own, so
// "\r\n" leaves an empty line between its two characters.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t width = 1;
        // Vertical tab and form feed end a line as well, besides the newline and carriage return.
        bool newline = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C;
        // The length test comes first, so a text cut off after the lead byte is never read past
        // its end. A lead byte that starts some other character falls through and is copied like
        // ordinary text.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            newline = true; // NEL
            width = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            newline = true; // line and paragraph separators
            width = 3;
        }
        if (newline) {
            lines.push_back(current);
            current.clear();
        } else {
            // Width is still 1 here, so a multi-byte character is copied one byte per pass and
            // comes out unchanged.
            current.append(text, i, width);
        }
        i += width;
    }
    // The last line is kept even when empty, so the result always has at least one entry and "a\n"
    // gives "a" and "".
    lines.push_back(current);
    return lines;
}

// An empty result doubles as the blank-line test in paragraphChunks. Other white space, such as a
// no-break space, counts as text.
std::string trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Two bytes are enough for every value up to 0xFF: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
            // (0x80 | 0x29).
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

std::vector<QMSearchIndex::Chunk> QMSearchIndex::paragraphChunks(const std::string& text, const std::string& atype,
                                                                 const std::string& labelPrefix, bool lineBased) {
    std::vector<Chunk> out;
    auto lines = splitLines(text);
    if (lineBased) {
        // Blank lines are skipped but still counted, so the label is the position in splitLines'
        // result: "a\n\nb" gives L1 and L3 under the prefix "L". The body keeps its indentation.
        for (size_t i = 0; i < lines.size(); ++i)
            if (!trimSpacesAndTabs(lines[i]).empty())
                out.push_back({atype, labelPrefix + std::to_string(i + 1), 0, lines[i]});
        return out;
    }
    std::vector<std::string> buffer;
    int n = 0;
    // Ends the paragraph collected so far. An empty buffer adds nothing and uses no number, so a
    // run of blank lines acts as one break: "a\nb\n\n\nc" gives paragraph 1 "a b" and paragraph 2
    // "c".
    auto close = [&] {
        if (buffer.empty()) return;
        std::string joined;
        for (size_t i = 0; i < buffer.size(); ++i) joined += (i ? " " : "") + buffer[i];
        out.push_back({atype, labelPrefix + std::to_string(++n), 0, trimSpacesAndTabs(joined)});
        buffer.clear();
    };
    for (const auto& line : lines) {
        if (trimSpacesAndTabs(line).empty())
            close();
        else
            buffer.push_back(line);
    }
    // A last paragraph with no blank line after it is still in the buffer.
    close();
    return out;
}

// reindex hands this to its extraction pool, which reads documents on several cores, so code added
// here must not use the database connection or change members of the index.
std::vector<QMSearchIndex::Chunk> QMSearchIndex::extractChunks(const std::string& path, const std::string& type) const {
    if (type == "pdf") return extractPDF(path);
    if (type == "docx") {
        auto text = platform::text::wordDocumentText(path);
        // Missing or invalid text becomes "", which splits into one blank line and so gives no
        // chunks.
        return paragraphChunks(text && platform::text::isValidUtf8(*text) ? *text : "", "para",
                               "\u00b6", false);
    }
    if (type == "xlsx") return extractXlsx(path);
    if (type == "rtf") {
        auto bytes = platform::FileIO::read(path);
        auto text = bytes ? platform::text::rtfPlainText(*bytes) : std::nullopt;
        if (!text) return {};
        return paragraphChunks(*text, "para", "\u00b6", false);
    }
    if (type == "gdoc" || type == "gsheet" || type == "gslides") {
        std::filesystem::path file(path);
        // A name that is only the extension (".gdoc") has no title.
        bool onlyExtension = file.extension().empty() && file.filename().string().rfind('.', 0) == 0;
        std::string title = onlyExtension ? std::string() : file.stem().string();
        if (title.empty()) return {};
        std::string address;
        if (auto bytes = platform::FileIO::read(path)) {
            // With exceptions off, malformed JSON comes back as a discarded value, which is not an
            // object, so the address stays empty and the title is still indexed.
            auto json = nlohmann::json::parse(*bytes, nullptr, false);
            if (json.is_object()) {
                // The type is checked before get, which would throw on a number or null. The id is
                // used only when there is no string url.
                if (auto url = json.find("url"); url != json.end() && url->is_string())
                    address = url->get<std::string>();
                else if (auto id = json.find("doc_id"); id != json.end() && id->is_string())
                    address = "https://docs.google.com/open?id=" + id->get<std::string>();
            }
        }
        // The title goes in the body because that is the column the full-text table indexes; the
        // address travels as the anchor.
        return {{"glink", address, 0, title}};
    }
    auto bytes = platform::FileIO::read(path);
    if (!bytes) return {};
    // The encoding is chosen for the whole file: a single invalid sequence makes every byte be
    // read as Latin-1.
    return paragraphChunks(platform::text::isValidUtf8(*bytes) ? *bytes : latin1ToUtf8(*bytes),
                           "line", "L", true);
}

// Entry i is page i + 1, and pages without text keep their empty entry because pdfChunks numbers
// pages by position. No value means the file could not be read, which callers answer with the
// document fallback.
std::optional<std::vector<std::string>> qmsearch::pdfPageTexts(const std::string &path) {
    auto bytes = platform::FileIO::read(path);
    if (!bytes)
        return std::nullopt;
    auto reader =
        platform::pdf::PdfTextReader::open(std::make_shared<const std::string>(std::move(*bytes)));
    if (!reader)
        return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(reader->pageCount()));
    for (int i = 0; i < reader->pageCount(); ++i)
        texts.push_back(reader->text(i));
    return texts;
}

std::optional<std::vector<std::string>>
qmsearch::pdfPageTextsThroughDocument(const std::string &path) {
    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document)
        return std::nullopt;
    const auto& doc = *opened.document;
    std::vector<std::string> texts;
    for (int i = 0, count = doc.pageCount(); i < count; ++i)
        texts.push_back(doc.text(i));
    return texts;
}

std::vector<QMSearchIndex::Chunk> qmsearch::pdfChunks(const std::string &path,
                                                      std::vector<std::string> texts,
                                                      const QMSearchIndex::OcrLookup &ocr) {
    // A document has a text layer when some page holds more than a few
    // characters; a scan with a stray page number has none.
    const bool textLayer = std::any_of(texts.begin(), texts.end(), [](const std::string &text) {
        // "Page 12" has 7 characters and does not count; a page needs at least 8 after trimming.
        return platform::text::graphemeCount(platform::text::trimAsciiWhitespace(text)) > 7;
    });
    std::vector<QMSearchIndex::Chunk> out;
    // One such page settles it for the whole document: short pages are stored too, and the
    // recognised text is not asked for.
    if (textLayer) {
        for (size_t i = 0; i < texts.size(); ++i) {
            const long long page = static_cast<long long>(i) + 1;
            if (!texts[i].empty())
                out.push_back({"page", std::to_string(page), page, std::move(texts[i])});
        }
        return out;
    }
    // Calling an empty std::function would throw.
    if (!ocr)
        return out;
    auto recognised = ocr(path);
    if (!recognised) return out;
    for (const auto& [page, text] : *recognised)
        if (!text.empty()) out.push_back({"page", std::to_string(page), page, text});
    return out;
}

std::vector<QMSearchIndex::Chunk> QMSearchIndex::extractPDF(const std::string &path) const {
    // poppler alone gives the text; the full document layer is the fallback
    // for a file it cannot read, which may yet open after repair.
    auto texts = qmsearch::pdfPageTexts(path);
    // Only a failed read leads here. A PDF that opens without any text goes on to pdfChunks and
    // its recognised-text lookup.
    if (!texts)
        texts = qmsearch::pdfPageTextsThroughDocument(path);
    if (!texts)
        return {};
    return qmsearch::pdfChunks(path, std::move(*texts), ocrLookup_);
}
