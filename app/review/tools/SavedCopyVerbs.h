#pragma once
// The verbs that save a new copy of the window's document: "redactsave" (the
// redaction page's finished copy) and "compress" (the Compress window). Each
// acts only for the window's own page and on the window's own document.
namespace SavedCopyVerbs {

void install();

} // namespace SavedCopyVerbs
