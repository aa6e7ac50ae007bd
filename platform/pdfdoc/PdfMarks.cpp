/*
 * Opens a PDF with qpdf, turns its form into page content where that can be done, draws the given
 * pictures on top and writes the result to memory. burnOpened checks every mark before it changes
 * a page. flattenForm then works out the drawing operators for the widgets, keyed by page object,
 * but does not add them itself: burnOpened puts them in front of the pictures, so pictures cover
 * fields. Both steps edit the same QPDF object in place, and the source file is only read.
 * Exceptions from flattening end as a kept form; others reach burnMarks and become a reason.
 */
#include "platform/pdfdoc/PdfMarks.h"

#include "platform/pdfdoc/QpdfContent.h"

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <map>
#include <set>

namespace platform::pdf {

namespace {

using QOH = QPDFObjectHandle;

bool isWidget(QOH annot) {
    return annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget");
}

// Works on bytes, so UTF-8 text beyond ASCII fails ("é" is C3 A9), and so does a line break (0x0A)
// in a multi-line value. An empty text passes.
bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// ---- pictures

// The picture as an RGB image with its alpha as a soft mask (none when it
// is opaque throughout).
QOH imageOf(QPDF& q, const image::Bitmap& b) {
    // The loop below reads width * height * 4 bytes without checking; usable() has compared that
    // figure with the size of rgba beforehand.
    const size_t pixels = static_cast<size_t>(b.width) * static_cast<size_t>(b.height);
    // PDF keeps colour and alpha in separate images, so the interleaved pixels are split: a 2 by 1
    // picture gives 6 colour bytes and 2 alpha bytes.
    std::string rgb(pixels * 3, '\0'), alpha(pixels, '\0');
    bool opaque = true;
    for (size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = b.rgba.data() + i * 4;
        rgb[i * 3] = static_cast<char>(p[0]);
        rgb[i * 3 + 1] = static_cast<char>(p[1]);
        rgb[i * 3 + 2] = static_cast<char>(p[2]);
        alpha[i] = static_cast<char>(p[3]);
        opaque &= p[3] == 255;
    }
    auto describe = [&](QOH stream, const char* space) {
        QOH d = stream.getDict();
        d.replaceKey("/Type", QOH::newName("/XObject"));
        d.replaceKey("/Subtype", QOH::newName("/Image"));
        d.replaceKey("/Width", QOH::newInteger(b.width));
        d.replaceKey("/Height", QOH::newInteger(b.height));
        d.replaceKey("/ColorSpace", QOH::newName(space));
        d.replaceKey("/BitsPerComponent", QOH::newInteger(8));
    };
    QOH image = q.newStream(rgb);
    describe(image, "/DeviceRGB");
    // One pixel with alpha below 255 is enough to need the mask. It has the same width and height
    // as the picture, with one gray byte per pixel.
    if (!opaque) {
        QOH mask = q.newStream(alpha);
        describe(mask, "/DeviceGray");
        image.getDict().replaceKey("/SMask", mask);
    }
    return image;
}

// The matrix that draws the unit square of an image into `r` so that the
// image's top stands at the top of the page as displayed.
std::string placement(const Rect& r, int rotation) {
    const double w = r.width(), h = r.height();
    double a = w, b = 0, c = 0, d = h, e = r.x0, f = r.y0;
    // Example with the rectangle 100,200 to 150,220 and rotation 90: the matrix is 0 20 -50 0 150
    // 200. The image's top left corner (0,1) lands on 100,200 and its bottom left (0,0) on
    // 150,200, so its top lies along the left edge, which a clockwise quarter turn brings to the
    // top.
    switch (rotation) {
    case 90: a = 0, b = h, c = -w, d = 0, e = r.x1, f = r.y0; break;
    case 180: a = -w, b = 0, c = 0, d = -h, e = r.x1, f = r.y1; break;
    case 270: a = 0, b = -h, c = w, d = 0, e = r.x0, f = r.y1; break;
    default: break;
    }
    return num(a) + " " + num(b) + " " + num(c) + " " + num(d) + " " + num(e) + " " + num(f) + " cm";
}

// The finite checks come before the comparisons because an infinite corner could pass those and
// end up in the matrix. The last test ties the pixel buffer to the dimensions that imageOf trusts.
bool usable(const PictureMark& m, int pages) {
    const Rect& r = m.rect;
    return m.page >= 0 && m.page < pages && std::isfinite(r.x0) && std::isfinite(r.y0) &&
           std::isfinite(r.x1) && std::isfinite(r.y1) && r.x1 > r.x0 && r.y1 > r.y0 &&
           !m.picture.empty() &&
           m.picture.rgba.size() == static_cast<size_t>(m.picture.width) * m.picture.height * 4;
}

// ---- the form

// Whether a widget without an appearance would lose something it shows now:
// a text or choice value, or a button that is on.
bool showsValueWithoutAppearance(QPDFFormFieldObjectHelper& field) {
    const std::string type = field.getFieldType();
    if (type == "/Tx" || type == "/Ch") return !field.getValueAsString().empty();
    if (type == "/Btn") {
        // A button that is on has the name of its on state as its value; no value, or /Off, means
        // there is nothing to lose.
        QOH v = field.getValue();
        return v.isName() && v.getName() != "/Off";
    }
    return false; // signatures and fields of no kind draw nothing of their own
}

// When `form` is Failed, `content` is empty, so burnOpened draws pictures only and the fields are
// not painted a second time.
struct FormPlan {
    FormFlattening form = FormFlattening::NoForm;
    // Per page object: the content that draws its widgets.
    std::map<QPDFObjGen, std::string> content;
};

// Generates the missing appearances and decides whether the form can be
// flattened; when it can, draws the widgets into `plan.content` and removes
// them and the form.
FormPlan flattenForm(QPDF& q, std::vector<QPDFPageObjectHelper>& pages) {
    FormPlan plan;
    QPDFAcroFormDocumentHelper form(q);
    // Kept in page order and then /Annots order, which becomes the painting order: a later widget
    // covers an earlier one. The page pointers refer into `pages`, which must not grow meanwhile.
    std::vector<std::pair<QPDFPageObjectHelper*, QPDFAnnotationObjectHelper>> widgets;
    for (auto& page : pages) {
        QOH annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (QOH annot : annots.aitems())
            if (isWidget(annot)) widgets.emplace_back(&page, QPDFAnnotationObjectHelper(annot));
    }
    QOH fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (widgets.empty() && !(fields.isArray() && fields.getArrayNItems() > 0)) return plan;

    // Set before the work starts, so that each early return below reports the form as kept. Only
    // the last step of the block changes it to Flat.
    plan.form = FormFlattening::Failed;
    try {
        // Text and choice fields without a drawing get one; the form may
        // also ask for every drawing to be made afresh.
        bool generate = form.getNeedAppearances();
        for (auto& [page, widget] : widgets) {
            auto field = form.getFieldForAnnotation(widget);
            const std::string type = field.getFieldType();
            if ((type == "/Tx" || type == "/Ch") && !widget.getAppearanceStream("/N").isStream())
                generate = true;
        }
        if (generate) {
            // Made drawings only set plain ASCII text right; anything else
            // would be flattened wrong, so the form stays editable.
            for (auto& [page, widget] : widgets) {
                // All text and choice widgets are tested, not just those without a drawing,
                // because generation may replace existing drawings too.
                auto field = form.getFieldForAnnotation(widget);
                const std::string type = field.getFieldType();
                if ((type == "/Tx" || type == "/Ch") && !isPrintableAscii(field.getValueAsString()))
                    return plan;
            }
            // qpdf generates nothing unless this flag is set, and here it may be unset, with a
            // missing drawing as the only cause.
            form.setNeedAppearances(true);
            form.generateAppearancesIfNeeded();
        }
        for (auto& [page, widget] : widgets) {
            // Looked at after generation, so this catches what generation did not supply, such as
            // a button that is on but has no drawing.
            if (widget.getAppearanceStream("/N").isStream()) continue;
            auto field = form.getFieldForAnnotation(widget);
            if (showsValueWithoutAppearance(field)) return plan;
        }

        std::set<QPDFObjGen> pagesWithWidgets;
        for (auto& [page, widget] : widgets) {
            QOH pageObject = page->getObjectHandle();
            pagesWithWidgets.insert(pageObject.getObjGen());
            QOH appearance = widget.getAppearanceStream("/N");
            // Nothing to draw, yet the page is already in the set, so this widget is still removed
            // from /Annots below.
            if (!appearance.isStream()) continue;
            // A drawing may name fonts only the form's default resources hold.
            QOH defaults = form.getFieldForAnnotation(widget).getDefaultResources();
            if (defaults.isDictionary()) {
                QOH own = appearance.getDict().getKey("/Resources");
                if (!own.isDictionary()) {
                    own = QOH::newDictionary();
                } else if (own.isIndirect()) {
                    // An indirect dictionary may be shared with other drawings; merging into a
                    // copy leaves theirs unchanged.
                    own = own.shallowCopy();
                }
                own.mergeResources(defaults);
                appearance.getDict().replaceKey("/Resources", own);
            }
            QOH resources = pageObject.getKey("/Resources");
            if (!resources.isDictionary()) {
                resources = QOH::newDictionary();
                pageObject.replaceKey("/Resources", resources);
            }
            const std::string name = resourceName(resources, "/XObject", "/QmField", appearance);
            // For a widget flagged invisible or hidden qpdf returns no content, so a field the
            // viewer did not show does not appear on the page.
            plan.content[pageObject.getObjGen()] +=
                widget.getPageContentForAppearance(name, rotationOf(pageObject), 0, an_invisible | an_hidden);
        }
        for (auto& page : pages) {
            QOH pageObject = page.getObjectHandle();
            if (!pagesWithWidgets.count(pageObject.getObjGen())) continue;
            QOH kept = QOH::newArray();
            for (QOH annot : pageObject.getKey("/Annots").aitems())
                if (!isWidget(annot)) kept.appendItem(annot);
            if (kept.getArrayNItems() > 0)
                pageObject.replaceKey("/Annots", kept);
            else
                pageObject.removeKey("/Annots");
        }
        q.getRoot().removeKey("/AcroForm");
        plan.form = FormFlattening::Flat;
    } catch (const std::exception&) {
        // Drawings collected before the exception are dropped; burnOpened would otherwise add them
        // to the pages although the form is reported as kept.
        plan.content.clear();
        plan.form = FormFlattening::Failed;
    }
    return plan;
}

MarkOutcome burnOpened(QPDF& q, const std::vector<PictureMark>& marks) {
    MarkOutcome outcome;
    // Must come first: the code below reads /Resources from the page itself, and a page that only
    // inherits them would be given an empty dictionary that hides the inherited fonts and images.
    q.pushInheritedAttributesToPage();
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    // One bad mark refuses the whole job, before any page is touched.
    for (const auto& m : marks) {
        if (!usable(m, static_cast<int>(pages.size()))) {
            outcome.reason = "A mark lies outside the document or has no size.";
            return outcome;
        }
    }

    FormPlan plan = flattenForm(q, pages);
    // The same picture placed several times is stored once.
    std::vector<std::pair<const image::Bitmap*, QOH>> images;
    // Compares sizes first and pixels last, so differing pictures are usually told apart cheaply.
    // The stored pointers refer into `marks`, which outlives the list.
    auto imageFor = [&](const image::Bitmap& b) {
        for (auto& [known, object] : images)
            if (known->width == b.width && known->height == b.height && known->rgba == b.rgba)
                return object;
        images.emplace_back(&b, imageOf(q, b));
        return images.back().second;
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        QOH pageObject = pages[i].getObjectHandle();
        std::string content = plan.content[pageObject.getObjGen()];
        for (const auto& m : marks) {
            if (m.page != static_cast<int>(i)) continue;
            QOH resources = pageObject.getKey("/Resources");
            if (!resources.isDictionary()) {
                resources = QOH::newDictionary();
                pageObject.replaceKey("/Resources", resources);
            }
            const std::string name = resourceName(resources, "/XObject", "/QmMark", imageFor(m.picture));
            content += "q " + placement(m.rect, rotationOf(pageObject)) + " " + name + " Do Q\n";
            ++outcome.marks;
        }
        if (content.empty()) continue;
        // The page's own content is closed off between q and Q, so a matrix or clip it leaves
        // behind does not move or cut what follows. The line break before Q keeps it apart from
        // the last token of the page's content. Pages with nothing to draw are skipped above.
        pages[i].addPageContents(q.newStream("q\n"), true);
        pages[i].addPageContents(q.newStream("\nQ\n" + content), false);
    }

    QPDFWriter writer(q);
    writer.setOutputMemory();
    // The image samples and content streams were added raw; this is where they get compressed.
    writer.setCompressStreams(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    outcome.pdf.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // Set only once the bytes are in hand; an exception from the writer leaves through burnMarks
    // with an outcome that is not ok.
    outcome.ok = true;
    outcome.form = plan.form;
    return outcome;
}

} // namespace

MarkOutcome burnMarks(const std::string& source, const std::vector<PictureMark>& marks) {
    MarkOutcome outcome;
    QPDF q;
    try {
        q.setSuppressWarnings(true);
        q.processFile(source.c_str());
        return burnOpened(q, marks);
    } catch (const std::exception& e) {
        outcome = {};
        outcome.reason = e.what();
        return outcome;
    }
}

} // namespace platform::pdf
