#pragma once
// The verbs that save a new copy of the window's document or what the reader
// made of it: "redactsave" (the redaction page's finished copy), "compress"
// (the Compress window), "saveannot" (an annotated copy), "autosaveannot"
// (the working annotations into the document's sidecar) and "exportannots"
// (the reading notes as Markdown). Each acts only for the window's own page
// and on the window's own document.
namespace SavedCopyVerbs {

void install();

} // namespace SavedCopyVerbs
