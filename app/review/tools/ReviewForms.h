#pragma once
// The form verbs of the review window: "forminfo" and "fillform". The
// operations themselves are ReviewWC's (ReviewForms.cpp).
namespace ReviewForms {

// Installs the handlers of both verbs. Called once at start-up.
void install();

} // namespace ReviewForms
