#pragma once
// The commands of pages about files kept elsewhere or shown in part: the
// Dropbox share link and version history of the shown document ("dropboxlink",
// "dropboxhistory") and the page pictures of a listed file ("pages").
namespace DropboxAndPagesVerbs {

void install();

} // namespace DropboxAndPagesVerbs
