// File actions on listed files, as folder pages offer them: the command each
// sends ("qeliz://movepick", "qeliz://move", "qeliz://newfolder",
// "qeliz://trash", "qeliz://rename", "qeliz://opendefault", "qeliz://reveal")
// and what a result object from the application ("fileOpDone") changes in
// the list. Inlined into folder pages and required by the unit tests.
(function (root) {
    'use strict';

    const list = (paths) => encodeURIComponent(JSON.stringify(paths || []));

    function moveToAddress(paths) {
        return 'qeliz://movepick?paths=' + list(paths);
    }
    function newFolderAddress(parent, paths) {
        return 'qeliz://newfolder?parent=' + encodeURIComponent(parent) + '&paths=' + list(paths);
    }
    function moveIntoAddress(dest, paths) {
        return 'qeliz://move?dest=' + encodeURIComponent(dest) + '&paths=' + list(paths);
    }
    function openDefaultAddress(path) {
        return 'qeliz://opendefault?path=' + encodeURIComponent(path);
    }
    function revealAddress(path) {
        return 'qeliz://reveal?path=' + encodeURIComponent(path);
    }
    function trashAddress(paths) {
        return 'qeliz://trash?paths=' + list(paths);
    }
    function renameAddress(path, name) {
        return 'qeliz://rename?path=' + encodeURIComponent(path) + '&name=' + encodeURIComponent(name);
    }

    const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
    const baseName = (p) => String(p).replace(/\/+$/, '').split('/').pop();
    const parentOf = (p) => {
        const text = String(p).replace(/\/+$/, '');
        const cut = text.lastIndexOf('/');
        return cut > 0 ? text.slice(0, cut) : '/';
    };

    // The folders listed items can be moved into: the page's folder and every
    // folder below it that holds a listed item, sorted; none outside it.
    function moveTargets(root, paths) {
        const top = String(root || '').replace(/\/+$/, '');
        if (!top) return [];
        const found = new Set([top]);
        for (const path of paths || []) {
            let folder = parentOf(path);
            while (folder.startsWith(top + '/') && !found.has(folder)) {
                found.add(folder);
                folder = parentOf(folder);
            }
        }
        return Array.from(found).sort();
    }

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
        } else if (r.op === 'rename' && r.renamed && typeof r.renamed === 'object') {
            // {old path: new path}
            out.renamed = Object.keys(r.renamed).map((from) => ({ from, to: String(r.renamed[from]) }));
            out.text = out.renamed.length ? 'Renamed to “' + baseName(out.renamed[0].to) + '”' : '';
        }
        if (failed.length) {
            const what = r.op === 'trash' ? 'moved to the Trash' : r.op === 'rename' ? 'renamed' : 'moved';
            out.text = (out.text ? out.text + '. ' : '') + plural(failed.length, 'item') + ' could not be ' + what;
        }
        return out;
    }

    const api = { moveToAddress, moveIntoAddress, newFolderAddress, trashAddress, renameAddress, openDefaultAddress,
        revealAddress, moveTargets, outcome, baseName };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrFileActionsCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
