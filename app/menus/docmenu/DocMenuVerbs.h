#pragma once
// The page command of the document menu: "openmenu" (the reader's pop-up of
// applications that open a file), which takes the file as "path" (or "p").
namespace DocMenuVerbs {

void install();

} // namespace DocMenuVerbs
