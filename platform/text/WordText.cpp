/*
 * Gets plain text from a word-processor file, choosing the reader by the file's first bytes and
 * not by its name. Zip files have their main XML part read with Expat, RTF goes to rtfPlainText,
 * and a third signature is handed to the external program catdoc. Other content gives nothing.
 */
#include "platform/text/WordText.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/archive/ZipReader.h"
#include "platform/text/RtfText.h"

#include <expat.h>

#include <cstring>

namespace platform::text {
namespace {

struct DocxState {
    std::string out;
    // Above zero while inside a w:t element; character data elsewhere, such as indentation between
    // elements, is ignored.
    int inText = 0;
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    auto* s = static_cast<DocxState*>(user);
    if (std::strcmp(name, "w:t") == 0) ++s->inText;
    else if (std::strcmp(name, "w:tab") == 0) s->out += '\t';
    else if (std::strcmp(name, "w:br") == 0 || std::strcmp(name, "w:cr") == 0) s->out += '\n';
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
    auto* s = static_cast<DocxState*>(user);
    // Each paragraph ends in a line feed, even an empty one: "a", a w:tab and "b" in one paragraph
    // give "a\tb\n".
    if (std::strcmp(name, "w:t") == 0 && s->inText > 0) --s->inText;
    else if (std::strcmp(name, "w:p") == 0) s->out += '\n';
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
    auto* s = static_cast<DocxState*>(user);
    // Expat may deliver one run of text in several calls, so each piece is appended.
    if (s->inText > 0) s->out.append(text, static_cast<size_t>(len));
}

} // namespace

std::string docxBodyText(const std::string& documentXml) {
    DocxState state;
    // Made without namespace handling, so the handlers see names with their prefix as written,
    // such as "w:t".
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // A malformed part keeps what was read before the error.
    XML_Parse(parser, documentXml.data(), static_cast<int>(documentXml.size()), XML_TRUE);
    XML_ParserFree(parser);
    return state.out;
}

std::optional<std::string> wordDocumentText(const std::string& path) {
    auto head = FileIO::read(path);
    if (!head) return std::nullopt;
    if (head->rfind("PK", 0) == 0) {
        auto xml = archive::readZipMember(path, "word/document.xml");
        if (!xml) return std::nullopt;
        return docxBodyText(*xml);
    }
    if (head->rfind("{\\rtf", 0) == 0) return rtfPlainText(*head);
    if (head->rfind("\xD0\xCF\x11\xE0", 0) == 0) {
        ProcessSpec spec;
        // The "--" ends the options, so a path that starts with a dash is still taken as a file.
        spec.argv = {"catdoc", "-w", "-d", "utf-8", "--", path};
        spec.timeout = std::chrono::seconds(60);
        auto result = Process::run(spec);
        // A run that times out gives nothing, not the part already read.
        if (!result.started || result.timedOut) return std::nullopt;
        return result.out;
    }
    return std::nullopt;
}

} // namespace platform::text
