#pragma once
// The commands of the tool windows that review pages send: "bates" (the
// folder chooser, at the shown document's folder), "batesready" and
// "batesapply" (the Bates page), "redact" (the PDF chooser), "redactcurrent"
// (the tab's own PDF), "home" (the welcome page back in this tab) and
// "reveal" (an item shown in the file manager, the report's "Show in folder"). Called
// once at start-up, beside ReviewTools::install. The openers are the
// registered ToolOpeners; until there are some, those verbs tell the page they
// are not available yet.
namespace ToolWindowVerbs {

void install();

} // namespace ToolWindowVerbs
