#pragma once
// Which files may be handed to another application. Opening a file with its
// default application (or one picked from a menu) is for documents: a
// desktop launcher, a file whose type's application runs it (a Java archive,
// a Windows program), or a file with an execute bit whose type can run (a
// program, a script), would run code instead of showing a document, so such
// a file is refused and the person is told which one it was.
#include <optional>
#include <string>

namespace platform {
class DefaultApps;
class WebView;
}

namespace DocumentHandOff {

// The sentence naming the file and why it stays unopened; none when the file
// may be handed on. `desktop` tells whether the file's type can run; without
// one, any file with an execute bit is refused. A missing file is not refused
// here: the application that gets it says it is missing.
std::optional<std::string> refusal(platform::DefaultApps* desktop, const std::string& path);

// The same for a "file:" address (one on another host is refused: it cannot
// be looked at); none for any other address.
std::optional<std::string> refusalForURL(platform::DefaultApps* desktop, const std::string& url);

// Shows the refusal as a warning toast in the page.
void tell(platform::WebView* page, const std::string& sentence);

} // namespace DocumentHandOff
