// The file tools on chosen files, as pages offer them: the command each tool
// sends ("qeliz://toolop?op=…&paths=[…]"), and the words for its progress
// and its end. Loaded as a plain script by the reader (it defines
// `QmrToolOpCore`), inlined into folder pages, and required by the unit tests.
(function (root) {
    'use strict';

    // Tools in the order pages list them: the operation's name and its label.
    const FILE_TOOLS = [
        { op: 'compress', label: 'Make a compressed copy', doing: 'Compressing' },
        { op: 'split', label: 'Split into single-page files', doing: 'Splitting' },
        { op: 'blank', label: 'Remove blank pages', doing: 'Looking for blank pages in' },
        { op: 'toimages', label: 'Save pages as images', doing: 'Saving page images of' },
        { op: 'merge', label: 'Merge PDFs', doing: 'Merging' },
        { op: 'imagestopdf', label: 'Combine images into a PDF', doing: 'Combining' },
    ];
    // The tools that act on the one document a reader shows.
    const DOCUMENT_TOOLS = ['compress', 'split', 'blank', 'toimages'];

    function tool(op) {
        return FILE_TOOLS.find((t) => t.op === op) || null;
    }

    // The command for `op` over the chosen paths, in order.
    function toolOpAddress(op, paths) {
        return 'qeliz://toolop?op=' + encodeURIComponent(op) + '&paths=' + encodeURIComponent(JSON.stringify(paths || []));
    }

    // "Compressing Report.pdf (2 of 3)…" from the application's progress
    // object {op, done, total, name}.
    function progressText(progress) {
        const p = progress || {};
        const t = tool(String(p.op || ''));
        const total = Number(p.total) || 0;
        const at = Math.min((Number(p.done) || 0) + 1, Math.max(total, 1));
        const name = String(p.name || '');
        return (t ? t.doing : 'Working on') + ' ' + name + (total > 1 ? ' (' + at + ' of ' + total + ')' : '') + '\u2026';
    }

    // The closing sentence of {op, made, skipped, msg}, and whether it tells
    // of nothing made.
    function doneNote(done) {
        const d = done || {};
        return { text: String(d.msg || ''), bad: !(Number(d.made) > 0) };
    }

    const api = { FILE_TOOLS, DOCUMENT_TOOLS, tool, toolOpAddress, progressText, doneNote };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrToolOpCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
