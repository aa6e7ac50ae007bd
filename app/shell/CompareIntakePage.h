#pragma once
// The compare intake page: two slots for the older and the newer document, a
// swap button and "Compare". A process-wide text carried by the application
// (not a file of the engine folder), written as a hidden page into the working
// folder for each opening and loaded like every generated page: no file
// access, and a Content-Security-Policy that allows only its own inline
// script and styles.
//
// The page sends "qeliz://comparepick?side=a|b" and
// "qeliz://comparego?a=…&b=…"; the tab answers with qmrCompareSet(side,
// path, name). It sets window.__intakeReady once its script has run.
#include <optional>
#include <string>

// The template; two of its lines are replacement points: the page state
// "var S={a:null,b:null};" and the script's last statement
// "window.__intakeReady=true;".
extern const std::string kCompareIntakeHTML;

// The page with slot "a" filled from `prefillA` (its path and last path
// component) and drawn before the page is ready; the template unchanged
// without one. The prefill is written by the one script-value encoder, so a
// name holding "</script>" cannot end the page's script.
std::string compareIntakePage(const std::optional<std::string>& prefillA);
