#pragma once
// The interactive form of a PDF as its annotations carry it: one record per
// entry of each page's /Annots, read with qpdf's form-field helpers. Field
// attributes that a widget does not carry itself (/FT, /Ff, /V, /Opt) are
// inherited from its /Parent chain; the chain is followed through at most
// 16 ancestors and never round a loop.
//
// Nothing here throws; an unreadable document is a failed scan.
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::pdf {

struct FormAnnotation {
    int page = 0;        // 0-based
    std::string subtype; // "/Subtype" without the slash ("Widget", "Link"); "" when absent
    std::string name;    // fully qualified field name ("parent.child"); "" when none
    std::string
        fieldType;      // inherited /FT without the slash ("Tx", "Btn", "Ch", "Sig"); "" when none
    int flags = 0;      // inherited /Ff
    bool radio = false; // a button with the radio flag
    bool pushButton = false;
    // Text and choice: the field's value as text ("" when none). Buttons: "".
    std::string value;
    // Buttons: the appearance name of the on state (the key of /AP /N other
    // than "Off"), and whether this widget shows it now (/AS).
    std::string onState;
    bool on = false;
    // Choice: the display texts of /Opt, in order.
    std::vector<std::string> options;
    // Whether the first /V on the chain is a dictionary (a signature value).
    bool valueIsDictionary = false;
    // The /Rect as stored when it is an array of exactly four numbers.
    std::optional<Rect> rect;
    // The widget's own /A action: its /S without the slash ("URI", "JavaScript";
    // "" when none) and, for "URI", the address as stored.
    std::string actionKind;
    std::string actionUri;
};

struct FormScan {
    bool ok = false; // false: the document did not open (or needs a password)
    std::vector<FormAnnotation> annotations;
};

// Every annotation of every page, pages in order, each page's annotations in
// the order of its /Annots array. Elements that are not dictionaries are left
// out.
FormScan scanForm(const std::string &path);
FormScan scanFormBytes(std::string bytes);

} // namespace platform::pdf
