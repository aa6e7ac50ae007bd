// File actions on listed files, as folder pages offer them: the command each
// sends ("qeliz://movepick", "qeliz://newfolder", "qeliz://trash",
// "qeliz://rename") and what a result object from the application
// ("fileOpDone") changes in the list. Inlined into folder pages and required
// by the unit tests.
(function (root) {
    'use strict';

    const list = (paths) => encodeURIComponent(JSON.stringify(paths || []));

    function moveToAddress(paths) {
        return 'qeliz://movepick?paths=' + list(paths);
    }
    function newFolderAddress(parent, paths) {
        return 'qeliz://newfolder?parent=' + encodeURIComponent(parent) + '&paths=' + list(paths);
    }
    function trashAddress(paths) {
        return 'qeliz://trash?paths=' + list(paths);
    }
    function renameAddress(path, name) {
        return 'qeliz://rename?path=' + encodeURIComponent(path) + '&name=' + encodeURIComponent(name);
    }

    const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
    const baseName = (p) => String(p).replace(/\/+$/, '').split('/').pop();

    // {gone: paths no longer listed here, renamed: [{from, to}], text, bad}
    // from one result object.
    function outcome(result) {
        const r = result || {};
        const failed = Array.isArray(r.failed) ? r.failed : [];
        const out = { gone: [], renamed: [], text: '', bad: failed.length > 0 };
        if (r.op === 'move') {
            const moved = Array.isArray(r.moved) ? r.moved : [];
            out.gone = moved.map((m) => m.from);
            const where = r.folder ? '“' + r.folder + '”' : '“' + baseName(r.dest || '') + '”';
            out.text = moved.length ? 'Moved ' + plural(moved.length, 'item') + ' to ' + where : '';
        } else if (r.op === 'newfolder') {
            out.text = r.folder ? 'Made the folder “' + r.folder + '”' : '';
        } else if (r.op === 'trash') {
            const trashed = Array.isArray(r.trashed) ? r.trashed : [];
            out.gone = trashed.slice();
            out.text = trashed.length ? 'Moved ' + plural(trashed.length, 'item') + ' to the Trash' : '';
        } else if (r.op === 'rename' && r.renamed) {
            out.renamed = [{ from: r.renamed.from, to: r.renamed.to }];
            out.text = 'Renamed to “' + baseName(r.renamed.to) + '”';
        }
        if (failed.length) {
            const what = r.op === 'trash' ? 'moved to the Trash' : r.op === 'rename' ? 'renamed' : 'moved';
            out.text = (out.text ? out.text + '. ' : '') + plural(failed.length, 'item') + ' could not be ' + what;
        }
        return out;
    }

    const api = { moveToAddress, newFolderAddress, trashAddress, renameAddress, outcome, baseName };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrFileActionsCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
