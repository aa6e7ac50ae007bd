#pragma once
// Adds interactive form fields of every kind to a fixture document: text,
// check boxes, radio groups of several widgets, choice lists, signature
// fields with and without a signature value, push buttons, and widgets that
// repeat a field name. Buttons get on and off appearances, so a viewer draws
// and toggles them.
#include <string>
#include <vector>

namespace qmtest {

struct FormFieldSpec {
    enum class Kind { Text, Check, Radio, Choice, Signature, PushButton, OtherButton };
    Kind kind = Kind::Text;
    std::string name;
    int onPage = 0;
    double x0 = 72, y0 = 600; // lower left corner of the (first) widget
    double width = 160, height = 22;
    std::string value;                // Text, Choice
    bool on = false;                  // Check
    int radioWidgets = 3;             // Radio: widgets side by side
    int radioOn = -1;                 // Radio: the widget that is on, -1 none
    std::vector<std::string> options; // Choice
    bool signedValue = false;         // Signature: carries a signature dictionary
    std::string uriAction;            // Non-text kinds: a web-link action (/A /URI) when set
};

FormFieldSpec textField(std::string name, std::string value = {}, double y0 = 600);
FormFieldSpec checkBox(std::string name, bool on, double y0 = 560);

// The document `pdf` with the fields added (to /AcroForm and to their pages'
// /Annots). Each field with the same name as an earlier Text field becomes a
// second widget of that field. The on state of check boxes is "Yes"; radio
// widget n has the on state "Choice<n+1>". Throws only on a bug in the builder.
std::string withFormFields(const std::string &pdf, const std::vector<FormFieldSpec> &fields);

} // namespace qmtest
