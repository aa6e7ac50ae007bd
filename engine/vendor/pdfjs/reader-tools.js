// The status bar's Tools menu: document tools that work on the shown file
// (compare, Bates numbering, redaction, compression, ...). Each entry sends
// its own command; the application opens the tool's tab or window.
import { closeMenu, menuButton } from './reader-menu.js';

// One line per tool, in menu order: `label`, the command's `address` (written
// out, so a scan of the page finds every command), and `params({ path, page })`
// giving its query as [name, value] pairs. An entry with `separator` starts a
// new group.
export const TOOL_ENTRIES = [
    // Comparing versions: the intake tab opens with this document as the older one.
    { label: 'Compare with another version\u2026', address: 'qeliz://comparethis', params: () => [] },
    // Two PDFs compared page by page as pictures; the chooser picks both.
    { label: 'Visual compare\u2026', address: 'qeliz://pickvisualcompare', params: () => [] },
    // Bates numbering of a folder; the chooser opens at the document's folder.
    { label: 'Bates numbering\u2026', address: 'qeliz://bates', params: ({ path }) => [['path', path]], separator: true },
    // Redaction of this document in its own tab; a copy is saved, never the document.
    { label: 'Redact\u2026', address: 'qeliz://redactcurrent', params: () => [] },
    // A smaller copy through the Compress window.
    { label: 'Compress\u2026', address: 'qeliz://compress', params: () => [] },
    // File tools on this document: new files beside it, the document unchanged.
    { label: 'Make a compressed copy', address: 'qeliz://toolop', id: 'toolop-compress', params: ({ path }) => [['op', 'compress'], ['path', path]], separator: true },
    { label: 'Split into single-page files', address: 'qeliz://toolop', id: 'toolop-split', params: ({ path }) => [['op', 'split'], ['path', path]] },
    { label: 'Remove blank pages', address: 'qeliz://toolop', id: 'toolop-blank', params: ({ path }) => [['op', 'blank'], ['path', path]] },
    { label: 'Save pages as images', address: 'qeliz://toolop', id: 'toolop-toimages', params: ({ path }) => [['op', 'toimages'], ['path', path]] },
    // The organizer of the document's folder, in its own tab.
    { label: 'Organize this folder\u2026', address: 'qeliz://organize', params: ({ path }) => [['dir', folderOf(path)]], separator: true },
    // A photo sort run of a folder the chooser picks.
    { label: 'Sort photos in a folder\u2026', address: 'qeliz://sort', params: () => [] },
    // Other applications: the type's own, any of those that open it (a menu
    // at the pointer), the file manager with the file selected, and the
    // chooser of another document to open here.
    { label: 'Open in Default Application', address: 'qeliz://opendefault', id: 'opendefault', params: ({ path }) => [['path', path]], separator: true },
    { label: 'Open With\u2026', address: 'qeliz://openmenu', id: 'openmenu', params: ({ path }) => [['path', path]] },
    { label: 'Show in File Manager', address: 'qeliz://reveal', id: 'reveal', params: ({ path }) => [['path', path]] },
    { label: 'Open Another Document\u2026', address: 'qeliz://openanother', id: 'openanother', params: () => [] },
    // Documents in the person's Dropbox only: a share link onto the clipboard,
    // and the file's page on the Dropbox website with its version history.
    { label: 'Copy Dropbox Link', address: 'qeliz://dropboxlink', params: ({ path }) => [['path', path]], separator: true, dropboxOnly: true },
    { label: 'Version History in Dropbox\u2026', address: 'qeliz://dropboxhistory', params: ({ path }) => [['path', path]], dropboxOnly: true },
    // The file itself: a copy beside it, the clipboard, its properties, a
    // zip archive beside it, the Trash (asked first; the window then closes).
    { label: 'Duplicate', address: 'qeliz://duplicatefile', id: 'duplicatefile', params: ({ path }) => [['path', path]], separator: true },
    { label: 'Copy File', address: 'qeliz://copyfile', id: 'copyfile', params: ({ path }) => [['path', path]] },
    { label: 'Get Info', address: 'qeliz://getinfo', id: 'getinfo', params: ({ path }) => [['path', path]] },
    { label: 'Zip', address: 'qeliz://compressfile', id: 'compressfile', params: ({ path }) => [['path', path]] },
    { label: 'Move to Trash\u2026', address: 'qeliz://trashfile', id: 'trashfile', params: ({ path }) => [['path', path]] },
    // Every reader tab's status bar back as it first showed (resetToolbar).
    { label: 'Reset Toolbars', address: 'qeliz://resettoolbar', id: 'resettoolbar', params: () => [], separator: true },
];

// Whether the shown document is in the Dropbox; the application tells the
// page once its modules run (qmrDropboxState).
let inDropbox = false;
if (typeof window !== 'undefined') window.qmrDropboxState = (inside) => { inDropbox = inside === true; };

// The entries listed now: the Dropbox ones only for a document in the Dropbox.
export function shownEntries(dropbox) {
    return TOOL_ENTRIES.filter((entry) => dropbox || !entry.dropboxOnly);
}

// The folder that holds a document: everything before its last "/".
export function folderOf(path) {
    const text = String(path || '');
    const cut = text.lastIndexOf('/');
    return cut > 0 ? text.slice(0, cut) : cut === 0 ? '/' : '';
}

// The command address of a tool entry: "qeliz://<verb>?name=value&...",
// every value encoded.
export function toolAddress(entry, context) {
    const pairs = entry.params ? entry.params(context) : [['path', context.path]];
    const query = pairs.map(([name, value]) => encodeURIComponent(name) + '=' + encodeURIComponent(String(value)));
    return entry.address + (query.length ? '?' + query.join('&') : '');
}

// The file tools' progress and closing sentence, shown as toasts.
const toolOpCore = typeof window === 'undefined' ? null : window.QmrToolOpCore;
if (toolOpCore) {
    window.qmrToolProgress = (progress) => window.__qmrToast && window.__qmrToast(toolOpCore.progressText(progress));
    window.qmrToolDone = (done) => {
        const note = toolOpCore.doneNote(done);
        if (window.__qmrToast) window.__qmrToast(note.text, note.bad);
    };
}

// The status bar as a fresh reader shows it: no menu open, no sidebar panel
// (closed through its own toggle, so the zoom mode follows the width).
export function resetToolbar(doc, toggleSidebar) {
    closeMenu();
    for (const kind of ['toc', 'thumbs', 'search', 'links'])
        if (doc.body.classList.contains('show-' + kind)) {
            if (toggleSidebar) toggleSidebar(kind);
            else doc.body.classList.remove('show-' + kind);
        }
}
if (typeof window !== 'undefined')
    window.__qmrResetToolbar = () => resetToolbar(document, window.qmrToggleSidebar);

// The product's web site as the application opens it ("openurl": only a
// host it trusts, over HTTPS); none while the application has not said which
// site that is.
export function webSiteEntry(brandName, domain) {
    if (!domain) return null;
    return {
        label: (brandName || 'The application') + ' on the Web',
        id: 'tool-openurl',
        separator: true,
        address: 'qeliz://openurl?url=' + encodeURIComponent('https://' + domain + '/'),
    };
}

// `path`: the document the tools act on; `currentPage()` reads the viewer;
// `readingMode()` turns the reading mode on or off. The button stays hidden
// while no tool is listed.
export function createToolsMenu({ button, path, currentPage, readingMode }) {
    if (!button) return;
    button.hidden = TOOL_ENTRIES.length === 0;
    menuButton(button, 'Tools', () => {
        const entries = shownEntries(inDropbox).map((entry) => ({
            label: entry.label,
            separator: !!entry.separator,
            id: 'tool-' + (entry.id || entry.address.replace(/^[a-z]+:\/\//, '')),
            run: () => {
                qmrSend(toolAddress(entry, { path, page: currentPage() }));
            },
        }));
        if (readingMode) entries.push({ label: 'Reading Mode', id: 'tool-readingmode', separator: true, run: readingMode });
        const web = webSiteEntry(window.QMR_BRAND_NAME, window.QMR_BRAND_DOMAIN);
        if (web) entries.push({ ...web, run: () => qmrSend(web.address) });
        return entries;
    });
}
