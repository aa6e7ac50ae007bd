#pragma once
// The page commands of the document menu: "openmenu" (the reader's pop-up of
// applications that open a file) and "getinfo" (the file manager's
// properties window for a file). Both take the file as "path" (or "p").
namespace DocMenuVerbs {

void install();

} // namespace DocMenuVerbs
