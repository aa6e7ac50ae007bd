/*
 * Reads the annotations of a PDF's pages with qpdf and reports each dictionary one as a
 * FormAnnotation, without changing the document. scanForm loads a file and hands its bytes to
 * scanFormBytes, which parses them and runs scan over the pages. For each annotation, a chain of
 * it and its ancestors is built first, because name, type, flags, value and options may sit on a
 * parent. The field type then decides how the value is read.
 */
#include "platform/pdfdoc/PdfForms.h"

#include "platform/FileIO.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <set>

namespace platform::pdf {
namespace {

using QOH = QPDFObjectHandle;

constexpr int kMaxAncestors = 16;
// PDF counts flag bits from 1, so bit 16 is 1 << 15 = 32768 and bit 17 is 1 << 16 = 65536.
constexpr int kRadioFlag = 1 << 15;
constexpr int kPushButtonFlag = 1 << 16;

// The annotation and its ancestors, nearest first: at most 16 ancestors, and
// a /Parent that leads back into the chain ends it.
std::vector<QOH> chainOf(QOH annot) {
    std::vector<QOH> chain{annot};
    // Only indirect objects are recorded: direct ones have no object number of their own, so two
    // different ones would look like a loop.
    std::set<QPDFObjGen> seen;
    if (annot.isIndirect())
        seen.insert(annot.getObjGen());
    QOH at = annot;
    for (int i = 0; i < kMaxAncestors; ++i) {
        QOH parent = at.getKey("/Parent");
        if (!parent.isDictionary())
            break;
        if (parent.isIndirect() && !seen.insert(parent.getObjGen()).second)
            break;
        chain.push_back(parent);
        at = parent;
    }
    return chain;
}

// The first value of `key` on the chain; null when none carries it.
QOH inherited(const std::vector<QOH> &chain, const char *key) {
    for (QOH o : chain)
        if (o.hasKey(key))
            return o.getKey(key);
    return QOH::newNull();
}

// Names lose their slash, so "/Btn" becomes "Btn" and callers compare without it. Anything but a
// string or name gives "".
std::string text(QOH o) {
    if (o.isString())
        return o.getUTF8Value();
    if (o.isName())
        return o.getName().substr(1);
    return {};
}

std::string qualifiedName(const std::vector<QOH> &chain) {
    std::string name;
    for (QOH o : chain) {
        QOH t = o.getKey("/T");
        if (!t.isString())
            continue;
        std::string part = t.getUTF8Value();
        // The chain runs from the annotation upwards, so each further part goes in front: "city"
        // under "address" gives "address.city". Levels without a /T string add nothing.
        name = name.empty() ? part : part + "." + name;
    }
    return name;
}

std::optional<Rect> fourNumbers(QOH r) {
    if (!r.isArray() || r.getArrayNItems() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QOH n = r.getArrayItem(i);
        if (!n.isNumber())
            return std::nullopt;
        v[i] = n.getNumericValue();
    }
    // The corners keep their stored order: [100 200 50 10] gives x0 = 100 and x1 = 50, so width()
    // can be negative.
    return Rect{v[0], v[1], v[2], v[3]};
}

void readButton(QOH annot, FormAnnotation &a) {
    QOH normal = annot.getKey("/AP").getKey("/N");
    if (normal.isDictionary()) {
        // The keys come sorted, so with several states besides /Off the alphabetically first one
        // is taken.
        for (const auto &key : normal.getKeys()) {
            if (key == "/Off")
                continue;
            a.onState = key.substr(1);
            break;
        }
    }
    if (a.onState.empty())
        return;
    QOH as = annot.getKey("/AS");
    if (as.isName()) {
        a.on = as.getName() == "/" + a.onState;
    } else {
        // Without an appearance state the field's value tells which one shows.
        QOH v = inherited(chainOf(annot), "/V");
        a.on = v.isName() && v.getName() == "/" + a.onState;
    }
}

void readChoices(const std::vector<QOH> &chain, FormAnnotation &a) {
    QOH opt = inherited(chain, "/Opt");
    if (!opt.isArray())
        return;
    for (QOH item : opt.aitems()) {
        if (item.isString()) {
            a.options.push_back(item.getUTF8Value());
        } else if (item.isArray() && item.getArrayNItems() >= 2) {
            a.options.push_back(text(item.getArrayItem(1))); // [export, shown]
        }
    }
}

FormAnnotation readAnnotation(QOH annot, int page) {
    FormAnnotation a;
    a.page = page;
    a.subtype = text(annot.getKey("/Subtype"));
    const std::vector<QOH> chain = chainOf(annot);
    a.name = qualifiedName(chain);
    a.fieldType = text(inherited(chain, "/FT"));
    QOH ff = inherited(chain, "/Ff");
    a.flags = ff.isInteger() ? static_cast<int>(ff.getIntValue()) : 0;
    QOH v = inherited(chain, "/V");
    // Taken before the choice branch below may replace v with its first element.
    a.valueIsDictionary = v.isDictionary();
    a.rect = fourNumbers(annot.getKey("/Rect"));
    if (QOH action = annot.getKey("/A"); action.isDictionary()) {
        a.actionKind = text(action.getKey("/S"));
        if (a.actionKind == "URI")
            a.actionUri = text(action.getKey("/URI"));
    }
    if (a.fieldType == "Btn") {
        a.radio = (a.flags & kRadioFlag) != 0;
        a.pushButton = (a.flags & kPushButtonFlag) != 0;
        if (!a.pushButton)
            readButton(annot, a);
    } else if (a.fieldType == "Ch") {
        if (v.isArray() && v.getArrayNItems() > 0)
            v = v.getArrayItem(0); // several chosen
        a.value = text(v);
        readChoices(chain, a);
    } else if (a.fieldType != "Sig") {
        a.value = text(v);
    }
    return a;
}

FormScan scan(QPDF &q) {
    FormScan out;
    std::vector<QOH> pages = q.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        // The try is per page, so annotations read before a failure stay in the result. A failure
        // in getAllPages instead reaches scanFormBytes, which returns a default FormScan.
        try {
            QOH annots = pages[i].getKey("/Annots");
            if (!annots.isArray())
                continue;
            for (QOH annot : annots.aitems()) {
                if (!annot.isDictionary())
                    continue;
                out.annotations.push_back(readAnnotation(annot, static_cast<int>(i)));
            }
        } catch (const std::exception &) {
            // A damaged page is skipped; the others still count.
        }
    }
    out.ok = true;
    return out;
}

} // namespace

FormScan scanFormBytes(std::string bytes) {
    // qpdf reads from this buffer without copying it, so it is declared before q and outlives it.
    auto source = std::make_shared<const std::string>(std::move(bytes));
    QPDF q;
    try {
        q.setSuppressWarnings(true);
        // No password is passed, so a document that needs one throws and ends in the catch below.
        q.processMemoryFile("document", source->data(), source->size());
        return scan(q);
    } catch (const std::exception &) {
        return {};
    }
}

FormScan scanForm(const std::string &path) {
    auto read = FileIO::readFile(path);
    if (!read.bytes)
        return {};
    return scanFormBytes(std::move(*read.bytes));
}

} // namespace platform::pdf
