#pragma once
// The word processor that word-processing documents are handed to: the
// desktop's default application for the document's type, this program's own
// entries passed over (then the next application that takes the type). The
// reader's and the editor's "Open in …" buttons and the tab menu's command
// all go through here.
#include <functional>
#include <optional>
#include <string>

#include "platform/DefaultApps.h"

namespace WordApp {

// The application for a document, none when its extension is not a Word
// document's ("docx", "doc", "rtf", "odt", "dotx", "dot") or no other
// application takes its type.
std::optional<platform::DefaultApps::App> forDocument(platform::DefaultApps& apps, const std::string& path);

// What the buttons read: "Open in " and the application's name.
std::string openLabel(const platform::DefaultApps::App& app);

// Starts the application with the document as its one argument. `done` (main
// thread, once) gets none when it started, else the sentence to show: the
// desktop's reason, or that no application takes the document.
void open(platform::DefaultApps& apps, const std::string& path,
          std::function<void(std::optional<std::string> failure)> done);

// Installs the handler of the page command "openinword": the tab's document
// goes to ReviewWC::openInWord. (The router's identity check runs first.)
void install();

} // namespace WordApp
