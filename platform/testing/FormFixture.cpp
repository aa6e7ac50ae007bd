/*
 * Parses a PDF held in memory, adds form fields and their widget annotations through qpdf, and
 * returns the rewritten bytes. withFormFields first makes sure the catalog has a form dictionary
 * with a /Fields array, then takes the specs in order: newWidget places a rectangle on the page,
 * and the branch for the kind fills in the keys. Text and radio fields become a parent dictionary
 * with widgets under /Kids, while the other kinds keep field and widget in one dictionary. Copies
 * of a QPDFObjectHandle refer to the same object, so a handle changed after it was stored still
 * changes the document.
 */
#include "platform/testing/FormFixture.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <memory>
#include <stdexcept>

namespace qmtest {
namespace {

using QOH = QPDFObjectHandle;
using Kind = FormFieldSpec::Kind;

// Turns a corner and a size into the two opposite corners PDF expects: 72, 600, 160, 22 gives [72
// 600 232 622].
QOH rectOf(double x0, double y0, double w, double h) {
    QOH r = QOH::newArray();
    for (double v : {x0, y0, x0 + w, y0 + h})
        r.appendItem(QOH::newReal(v, 2));
    return r;
}

// Content is drawn in a box whose origin is the widget's own lower left corner, so callers use
// coordinates from 0 wherever the widget sits on the page.
QOH appearance(QPDF &q, double w, double h, const std::string &content) {
    QOH s = q.newStream(content);
    s.getDict().replaceKey("/Type", QOH::newName("/XObject"));
    s.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    s.getDict().replaceKey("/BBox", rectOf(0, 0, w, h));
    return s;
}

// On and off appearances for a button widget: a filled square when on.
QOH buttonStates(QPDF &q, const std::string &onState, double w, double h) {
    QOH normal = QOH::newDictionary();
    // The key must be the name the caller later puts in /AS, or the viewer finds no appearance to
    // draw. The square keeps a margin of 3 on each side: an 18 by 18 box gets a 12 by 12 square at
    // 3 3.
    normal.replaceKey("/" + onState, appearance(q, w, h,
                                                "0 g 3 3 " + std::to_string(w - 6) + " " +
                                                    std::to_string(h - 6) + " re f\n"));
    // An empty stream, so the off state draws nothing.
    normal.replaceKey("/Off", appearance(q, w, h, ""));
    QOH ap = QOH::newDictionary();
    ap.replaceKey("/N", normal);
    return ap;
}

QOH newWidget(QPDF &q, QOH page, double x0, double y0, double w, double h) {
    QOH d = QOH::newDictionary();
    d.replaceKey("/Type", QOH::newName("/Annot"));
    d.replaceKey("/Subtype", QOH::newName("/Widget"));
    d.replaceKey("/Rect", rectOf(x0, y0, w, h));
    d.replaceKey("/P", page);
    d.replaceKey("/F", QOH::newInteger(4)); // printed
    // Made indirect before it is listed, so the page's /Annots and the field tree refer to one
    // object and keys the caller adds later show up through both.
    QOH w2 = q.makeIndirectObject(d);
    // Annotations the page already has are kept; the new one goes after them.
    if (!page.getKey("/Annots").isArray())
        page.replaceKey("/Annots", QOH::newArray());
    page.getKey("/Annots").appendItem(w2);
    return w2;
}

} // namespace

FormFieldSpec textField(std::string name, std::string value, double y0) {
    FormFieldSpec f;
    f.kind = Kind::Text;
    f.name = std::move(name);
    f.value = std::move(value);
    f.y0 = y0;
    return f;
}

FormFieldSpec checkBox(std::string name, bool on, double y0) {
    FormFieldSpec f;
    f.kind = Kind::Check;
    f.name = std::move(name);
    f.on = on;
    f.y0 = y0;
    // Square, unlike the 160 by 22 default of the other kinds.
    f.width = f.height = 18;
    return f;
}

std::string withFormFields(const std::string &pdf, const std::vector<FormFieldSpec> &specs) {
    // qpdf reads from this buffer without copying it and loads objects when they are needed, so
    // the bytes must outlive `q`. Declaring them first ensures that, as locals are destroyed in
    // reverse order.
    auto source = std::make_shared<const std::string>(pdf);
    QPDF q;
    q.processMemoryFile("fixture", source->data(), source->size());
    std::vector<QOH> pages = q.getAllPages();
    QOH root = q.getRoot();
    QOH acro = root.getKey("/AcroForm");
    // A form already in the document keeps its own defaults. A new one needs both keys together:
    // /DA selects the font /Helv by name, and /DR is where that name is looked up.
    if (!acro.isDictionary()) {
        acro = QOH::newDictionary();
        acro.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
        acro.replaceKey("/DR", QOH::parse("<< /Font << /Helv << /Type /Font /Subtype /Type1 "
                                          "/BaseFont /Helvetica >> >> >>"));
        root.replaceKey("/AcroForm", acro);
    }
    if (!acro.getKey("/Fields").isArray())
        acro.replaceKey("/Fields", QOH::newArray());
    QOH fields = acro.getKey("/Fields");
    // Holds just the text fields made in this call. A field of the same name already present in
    // `pdf` is not found here, so a separate field is added.
    std::map<std::string, QOH> textFields; // name -> field dictionary with /Kids

    for (const FormFieldSpec &f : specs) {
        // Pages count from 0. An index past the end throws std::out_of_range, and so does a
        // negative one, since the cast makes it huge.
        QOH page = pages.at(static_cast<size_t>(f.onPage));
        // From a repeated name only the page and rectangle are used; its value is ignored, because
        // the value belongs to the shared parent.
        if (f.kind == Kind::Text && textFields.count(f.name)) {
            // A second widget of the same field.
            QOH parent = textFields[f.name];
            QOH w = newWidget(q, page, f.x0, f.y0, f.width, f.height);
            w.replaceKey("/Parent", parent);
            parent.getKey("/Kids").appendItem(w);
            continue;
        }
        if (f.kind == Kind::Text) {
            // A field with its widgets as kids, so that a repeated name adds a widget.
            QOH parent = q.makeIndirectObject(QOH::newDictionary());
            parent.replaceKey("/FT", QOH::newName("/Tx"));
            parent.replaceKey("/T", QOH::newUnicodeString(f.name));
            parent.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
            // With no value the key is left out altogether instead of holding an empty string.
            if (!f.value.empty())
                parent.replaceKey("/V", QOH::newUnicodeString(f.value));
            parent.replaceKey("/Kids", QOH::newArray());
            QOH w = newWidget(q, page, f.x0, f.y0, f.width, f.height);
            w.replaceKey("/Parent", parent);
            parent.getKey("/Kids").appendItem(w);
            textFields[f.name] = parent;
            fields.appendItem(parent);
            continue;
        }
        if (f.kind == Kind::Radio) {
            QOH parent = q.makeIndirectObject(QOH::newDictionary());
            parent.replaceKey("/FT", QOH::newName("/Btn"));
            // PDF numbers flag bits from 1, so these shifts set bits 16 and 15.
            parent.replaceKey("/Ff",
                              QOH::newInteger((1 << 15) | (1 << 14))); // radio, no toggle-off
            parent.replaceKey("/T", QOH::newUnicodeString(f.name));
            parent.replaceKey("/Kids", QOH::newArray());
            // State names count from 1 but radioOn from 0: radioOn 1 gives /Choice2, and -1 gives
            // /Off.
            parent.replaceKey(
                "/V",
                QOH::newName(f.radioOn >= 0 ? "/Choice" + std::to_string(f.radioOn + 1) : "/Off"));
            for (int i = 0; i < f.radioWidgets; ++i) {
                const std::string state = "Choice" + std::to_string(i + 1);
                // Widgets stand 12 apart: with x0 72 and width 160 they start at 72, 244 and 416.
                QOH w = newWidget(q, page, f.x0 + i * (f.width + 12), f.y0, f.width, f.height);
                w.replaceKey("/Parent", parent);
                w.replaceKey("/AP", buttonStates(q, state, f.width, f.height));
                // Must agree with the parent's /V, so at most the one widget whose index is
                // radioOn is shown as on.
                w.replaceKey("/AS", QOH::newName(i == f.radioOn ? "/" + state : "/Off"));
                w.replaceKey("/MK", QOH::parse("<< /CA (l) >>"));
                parent.getKey("/Kids").appendItem(w);
            }
            // Only the parent is listed as a field; its widgets are reached through /Kids.
            fields.appendItem(parent);
            continue;
        }

        // From here on the widget is also the field, so /T goes on it directly and it is what
        // /Fields lists. Repeated names are not merged for these kinds.
        QOH w = newWidget(q, page, f.x0, f.y0, f.width, f.height);
        w.replaceKey("/T", QOH::newUnicodeString(f.name));
        // Text and radio specs have already left the loop, so uriAction has no effect on them.
        if (!f.uriAction.empty()) {
            QOH action = QOH::parse("<< /S /URI >>");
            action.replaceKey("/URI", QOH::newString(f.uriAction));
            w.replaceKey("/A", action);
        }
        switch (f.kind) {
        case Kind::Check:
            w.replaceKey("/FT", QOH::newName("/Btn"));
            w.replaceKey("/AP", buttonStates(q, "Yes", f.width, f.height));
            // /AS picks the appearance drawn and /V holds the field's value; both use the state
            // name given to buttonStates, so they have to change together.
            w.replaceKey("/AS", QOH::newName(f.on ? "/Yes" : "/Off"));
            w.replaceKey("/V", QOH::newName(f.on ? "/Yes" : "/Off"));
            w.replaceKey("/MK", QOH::parse("<< /CA (4) >>"));
            break;
        case Kind::OtherButton:
            // A button with neither the radio nor the push-button flag and no
            // appearance states of its own.
            w.replaceKey("/FT", QOH::newName("/Btn"));
            w.replaceKey("/Ff", QOH::newInteger(1 << 1)); // required, nothing else
            break;
        case Kind::PushButton:
            w.replaceKey("/FT", QOH::newName("/Btn"));
            // Bit 17 marks a push button, which keeps no value, hence no /V.
            w.replaceKey("/Ff", QOH::newInteger(1 << 16));
            w.replaceKey("/AP", QOH::parse("<< >>"));
            // /N is a single stream here, not a dictionary of states, because a push button has no
            // on and off.
            w.getKey("/AP").replaceKey("/N",
                                       appearance(q, f.width, f.height,
                                                  "0.8 g 0 0 " + std::to_string(f.width) + " " +
                                                      std::to_string(f.height) + " re f\n"));
            break;
        case Kind::Choice: {
            w.replaceKey("/FT", QOH::newName("/Ch"));
            w.replaceKey("/Ff", QOH::newInteger(1 << 17)); // combo box
            w.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
            QOH opt = QOH::newArray();
            for (const auto &o : f.options)
                opt.appendItem(QOH::newUnicodeString(o));
            w.replaceKey("/Opt", opt);
            // The value is not compared with the options, so a test can also ask for one that is
            // not in the list.
            if (!f.value.empty())
                w.replaceKey("/V", QOH::newUnicodeString(f.value));
            break;
        }
        case Kind::Signature:
            w.replaceKey("/FT", QOH::newName("/Sig"));
            // Unsigned, the field has no /V at all. Signed, it gets a signature dictionary of the
            // right shape whose byte range covers nothing, enough for code that looks for a
            // signature but not for one that verifies it.
            if (f.signedValue) {
                w.replaceKey("/V", q.makeIndirectObject(QOH::parse(
                                       "<< /Type /Sig /Filter /Adobe.PPKLite "
                                       "/SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
                                       "/Contents <00> >>")));
            }
            break;
        case Kind::Text:
        case Kind::Radio:
            break; // above
        }
        fields.appendItem(w);
    }

    QPDFWriter writer(q);
    writer.setOutputMemory();
    // A fixed /ID in place of a generated one, so that equal input gives equal bytes.
    writer.setStaticID(true);
    // Leaves the appearance streams added above as plain text in the output.
    writer.setCompressStreams(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // Built from pointer and length, since a PDF may contain zero bytes.
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

} // namespace qmtest
