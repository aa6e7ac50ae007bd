/*
 * Holds the parts of a small DOCX package as string constants and joins them on request.
 * docxFixtureBlocks gives the body, docxFixtureMembers wraps it between kDocumentOpen and
 * kDocumentClose and adds the fixed parts, and writeDocxFixture zips the result. The parts refer
 * to each other by part name, relationship id and comment id, so a change to one of these has to
 * be made wherever it is used. rtfFixture stands apart and returns a whole RTF file as one string.
 */
#include "platform/testing/WordFixture.h"

#include "platform/archive/ZipReader.h"

namespace qmtest {

namespace {

// The prefixes declared here (w, r, wp, a, pic) are the ones body blocks may use; a block with
// another prefix must declare it itself, or the XML is not well formed.
constexpr const char* kDocumentOpen =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
    "\n<w:body>\n";

// The section settings have to be the last child of the body, so they belong here and not in a
// block. Sizes are in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, and a margin of
// 1440 is one inch. rIdHdr is looked up in kDocumentRels.
constexpr const char* kDocumentClose =
    R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdHdr"/>)"
    R"(<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" )"
    R"(w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)"
    "\n</w:body>\n</w:document>";

// The document, header and comments need an Override each, since the xml default would make them
// plain application/xml; the picture is covered by the png default. A new XML part needs its own
// line here as well as a relationship.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
    R"(<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>)"
    R"(</Types>)";

// The entry point of the package: a reader follows this relationship to find the main document.
constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Targets are relative to the word folder, so header1.xml means word/header1.xml. The section
// settings use rIdHdr, the picture block rIdImg and the link block rIdLink; the comments part is
// found by its relationship type, as no block names rIdCmt. The link is marked External because
// its target is not a part of the package.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rIdHdr" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)"
    R"(<Relationship Id="rIdCmt" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="comments.xml"/>)"
    R"(<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
    R"(<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/" TargetMode="External"/>)"
    R"(</Relationships>)";

constexpr const char* kHeader =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:p><w:r><w:t>Fixture header</w:t></w:r></w:p></w:hdr>)";

// Comment id 0 is the one that the range marks and the reference in the commented block point to.
constexpr const char* kComments =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:comments xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:comment w:id="0" w:author="Reviewer" w:date="2024-01-01T00:00:00Z" w:initials="R">)"
    R"(<w:p><w:r><w:t>Check this.</w:t></w:r></w:p></w:comment></w:comments>)";

// A 2 x 2 pixel PNG.
const std::string kPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
                       "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
                       "\xf8\xcf\xc0\xc0\x00\xc2\x10\x02\x00\x1c\xf2\x02\xfe\x74\x7a\x0a\x17\x00\x00\x00\x00\x49"
                       "\x45\x4e\x44\xae\x42\x60\x82",
                       73);

} // namespace

// Ten blocks, each ending in a newline, so a test can replace or drop one by index and compare the
// others byte for byte; the table, for example, is at index 3. Runs with a space at their edge
// carry xml:space="preserve", without which a reader may drop that space. The picture's extent of
// 914400 is one inch, whatever its pixel size.
std::vector<std::string> docxFixtureBlocks() {
    return {
        R"(<w:p w:rsidR="00A10001"><w:pPr><w:pStyle w:val="Title"/><w:spacing w:after="120"/></w:pPr>)"
        R"(<w:r><w:rPr><w:b/><w:sz w:val="32"/></w:rPr><w:t>Quarterly report</w:t></w:r></w:p>)" "\n",
        R"(<w:p><w:r><w:t xml:space="preserve">The first paragraph has </w:t></w:r>)"
        R"(<w:r><w:rPr><w:i/><w:highlight w:val="yellow"/></w:rPr><w:t>highlighted</w:t></w:r>)"
        R"(<w:r><w:t xml:space="preserve"> words.</w:t></w:r></w:p>)" "\n",
        R"(<w:p><w:pPr><w:spacing w:after="0"/><w:jc w:val="left"/><w:rPr><w:lang w:val="en-GB"/></w:rPr></w:pPr>)"
        R"(<w:r><w:rPr><w:lang w:val="en-GB"/></w:rPr><w:t>Second paragraph.</w:t></w:r></w:p>)" "\n",
        R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/>)"
        R"(<w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Cell A</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:p><w:r><w:t>Cell B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)" "\n",
        R"(<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="914400" cy="914400"/>)"
        R"(<wp:docPr id="1" name="Picture 1"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
        R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="image1.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
        R"(<pic:blipFill><a:blip r:embed="rIdImg"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
        R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>)"
        R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)" "\n",
        R"(<w:p><w:r><w:t xml:space="preserve">See </w:t></w:r><w:hyperlink r:id="rIdLink">)"
        R"(<w:r><w:t>the site</w:t></w:r></w:hyperlink></w:p>)" "\n",
        R"(<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Commented text</w:t></w:r><w:commentRangeEnd w:id="0"/>)"
        R"(<w:r><w:commentReference w:id="0"/></w:r></w:p>)" "\n",
        R"(<w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r><w:fldSimple w:instr=" PAGE ">)"
        R"(<w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>)" "\n",
        R"(<w:p><w:r><w:t xml:space="preserve">Kept </w:t></w:r><w:ins w:id="1" w:author="Reviewer" )"
        R"(w:date="2024-01-01T00:00:00Z"><w:r><w:t>inserted</w:t></w:r></w:ins></w:p>)" "\n"
        R"(<w:bookmarkStart w:id="5" w:name="_GoBack"/><w:bookmarkEnd w:id="5"/>)" "\n",
        R"(<w:p><w:r><w:t>Closing words.</w:t></w:r></w:p>)" "\n",
    };
}

// Blocks are joined as they come, with no escaping or checks, so the caller must pass well-formed
// body XML. An empty list gives a body with section settings only. The other members do not depend
// on the blocks: the picture and comments stay in the package even when no block refers to them.
std::vector<std::pair<std::string, std::string>> docxFixtureMembers(const std::vector<std::string>& bodyBlocks) {
    std::string document = kDocumentOpen;
    for (const auto& block : bodyBlocks) document += block;
    document += kDocumentClose;
    return {{"[Content_Types].xml", kContentTypes},
            {"_rels/.rels", kPackageRels},
            {"word/document.xml", document},
            {"word/_rels/document.xml.rels", kDocumentRels},
            {"word/header1.xml", kHeader},
            {"word/comments.xml", kComments},
            {"word/media/image1.png", kPng}};
}

bool writeDocxFixture(const std::filesystem::path& path, const std::vector<std::string>& bodyBlocks) {
    return platform::archive::writeZip(path.string(), docxFixtureMembers(bodyBlocks));
}

// The colour table opens with an empty entry for the automatic colour, so black is index 1 and
// \cf2 picks the red. \fs24 counts half points, which makes 12 point text. \pard resets paragraph
// settings but not character ones, so the Arial chosen for the title stays in force for the lines
// after it, while \b0 ends the bold. The \cellx values are the right edges of the cells, 2000 and
// 4000 twips from the left. The é is written as an escape, which keeps the file plain ASCII.
std::string rtfFixture() {
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0"
           "{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}}\n"
           "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;}\n"
           "{\\*\\generator Fixture;}\\viewkind4\\uc1\n"
           "\\pard\\sa200\\f0\\fs24 Plain opening paragraph.\\par\n"
           "\\pard\\qc\\b\\f1 Centred bold title\\b0\\par\n"
           "\\pard\\ql Text with {\\cf2 red} and {\\strike struck} words.\\par\n"
           "\\pard{\\pict\\pngblip\\picw2\\pich2 89504e470d0a1a0a}\\par\n"
           "\\trowd\\cellx2000\\cellx4000\\pard\\intbl Cell A\\cell Cell B\\cell\\row\n"
           "\\pard Caf\\'e9 closing line.\\par\n"
           "}";
}

} // namespace qmtest
