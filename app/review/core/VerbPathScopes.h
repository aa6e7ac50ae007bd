#pragma once
// For every verb of the command index: each query argument that names a path,
// a folder, a destination or an address, and where it must lie. The router
// checks a command against its row before any handler runs
// (CommandPathScope::allows); a verb of the index without a row is refused,
// so a new verb has to say what it reaches. A row with no arguments is a verb
// that takes no path from the page.
//
// Pure data; any thread.
#include <string_view>
#include <vector>

namespace VerbPathScopes {

// How the argument is written in the query.
enum class Form {
    path,  // one value: "path", else "p" (as qpath reads it)
    value, // one value of the named item (as urlQuery reads it)
    list,  // a JSON list of strings in "paths" (as qpaths reads it)
    lines, // one value, paths one to a line (the history page's "p"); lines that name
           // nothing are passed over, as the handlers pass them over
};

// Where the argument must lie. "Shown" are the window's source paths: its
// folders and files.
enum class Scope {
    readerDocument, // the reader's own document (the first shown path of a reader tab)
    document,       // one of the tab's documents: a shown file, or an item inside a shown folder;
                    // never a shown folder itself (the verb writes beside it or reads it as a file)
    item,           // an item inside a shown folder, or a shown file; never a shown folder
                    // itself (the verb moves, renames or trashes it)
    shown,          // a shown path, or anything inside a shown folder, the folder itself included
    besideDocument, // a shown path, the folder that holds a shown file, or an item directly in it
    documentFolder, // a shown path, or anything inside a shown folder or the folder that holds a
                    // shown file (a reader's folder search)
    shownOrIgnored, // read only by a window that shows nothing, which refuses it; a window that
                    // shows something takes its own first shown path instead
    history,        // a path of the history store (rows, favorites, pins), the recent items or
                    // the pinned folders; or a shown path, or one inside a shown folder
    documentVersion, // an earlier copy of the window's document in the version store
    organizerRecord, // an undo record of the organizer for a shown folder (a result of the
                     // window's own organize run)
    chosen,          // shown, or a document the person chose in a chooser or dropped on the
                     // window (CommandPathScope::rememberChoice)
    webAddress,      // an http or https address: never a file or another scheme
    plainName, // one name inside a destination checked beside it: no separator, not "." or ".."
};

struct Argument {
    std::string_view name; // the query item ("path" covers "p" too)
    Form form;
    Scope scope;
    bool required = false;          // refused when missing or empty
    bool passesOverMissing = false; // the handler passes over a value that names nothing
                                    // (and asks the person instead): such a value is not checked
};

struct Row {
    std::string_view verb;
    std::vector<Argument> arguments; // empty: the verb takes no path
};

// Every row, one per verb name of the index (names that share a handler have
// rows of their own: "reveal" and "histreveal" differ).
const std::vector<Row> &table();

// The row of a verb; none for a verb the table does not know.
const Row *find(std::string_view verb);

} // namespace VerbPathScopes
