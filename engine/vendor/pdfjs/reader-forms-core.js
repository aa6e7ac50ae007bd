// The rules of form filling and printing that need no browser: the status
// bar's field count, the command addresses, the document bytes as base64 for
// the application, where a signed field's mark goes and which key prints.
// Loaded as a plain script by reader.html (it defines `QmrFormsCore`) and
// required by the unit tests.
(function (root) {
    'use strict';

    // "1 field", "12 fields".
    function fieldsLabel(count) {
        const n = Math.max(0, Math.floor(Number(count) || 0));
        return n + (n === 1 ? ' field' : ' fields');
    }

    // The summary of "forminfo" decides whether the form controls show.
    function showsForm(summary) {
        return !!(summary && summary.ok === true && summary.isForm === true && summary.count > 0);
    }

    // Each address starts with its literal verb, so a scan of the page finds it.
    function fillFormAddress(path) {
        return 'qeliz://fillform?path=' + encodeURIComponent(path);
    }

    // Standard base64 of a Uint8Array, in slices so a large document never
    // makes one enormous argument list.
    function bytesToBase64(bytes) {
        const slice = 0x8000;
        let binary = '';
        for (let i = 0; i < bytes.length; i += slice) {
            binary += String.fromCharCode.apply(null, bytes.subarray(i, i + slice));
        }
        return typeof btoa === 'function' ? btoa(binary) : Buffer.from(binary, 'binary').toString('base64');
    }

    // A signed field's rectangle (PDF user space) through the page view's
    // `toViewport([x0, y0, x1, y1])` into a CSS box on the page, or null for
    // a rectangle of other pages or without size.
    function signedMarkBox(rect, pageNumber, toViewport) {
        if (!rect || rect.page !== pageNumber) return null;
        const v = toViewport([rect.x0, rect.y0, rect.x1, rect.y1]);
        const left = Math.min(v[0], v[2]);
        const top = Math.min(v[1], v[3]);
        const width = Math.abs(v[2] - v[0]);
        const height = Math.abs(v[3] - v[1]);
        if (!(width > 0) || !(height > 0)) return null;
        return { left, top, width, height };
    }

    // Ctrl+P (either case, no other modifier but Shift).
    function isPrintKey(ev) {
        return !!ev && ev.ctrlKey && !ev.altKey && !ev.metaKey && (ev.key === 'p' || ev.key === 'P');
    }

    // The values typed into the form as one text, from pdf.js's stored
    // entries ([key, value] pairs); the annotation editors' entries (their
    // keys begin with the editor prefix) are left out, and so is the order
    // the entries were made in. "" when nothing was typed.
    const EDITOR_PREFIX = 'pdfjs_internal_editor_';
    function formEntriesState(entries) {
        const kept = [];
        for (const [key, value] of entries || []) {
            if (String(key).startsWith(EDITOR_PREFIX)) continue;
            kept.push([String(key), value]);
        }
        if (!kept.length) return '';
        kept.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
        return JSON.stringify(kept);
    }

    // The annotation editors' entries alone, as pdf.js hands a save its
    // stored entries ({map, transfer}): what is kept beside the document
    // carries the drawings, never values typed into the form, which belong
    // to the file and reach it only through "Save form". `empty` stands for
    // nothing to save.
    function editorsOnly(serializable, empty) {
        const map = new Map();
        for (const [key, value] of (serializable && serializable.map) || []) {
            if (String(key).startsWith(EDITOR_PREFIX)) map.set(key, value);
        }
        if (!map.size) return empty;
        const transfer = [];
        for (const value of map.values()) if (value && value.bitmap) transfer.push(value.bitmap);
        return { map, hash: editorsState(map), transfer };
    }

    // The editors' entries as one text, to tell whether they changed; ""
    // when there are none.
    function editorsState(entries) {
        const kept = [];
        for (const [key, value] of entries || []) {
            if (!String(key).startsWith(EDITOR_PREFIX)) continue;
            kept.push([String(key), value && value.bitmap ? { ...value, bitmap: null } : value]);
        }
        return kept.length ? JSON.stringify(kept) : '';
    }

    // The status bar's button while typed values wait to be saved.
    const UNSAVED_TITLE = 'Your entries are not in the file yet: save them into it';
    const SAVED_TITLE = 'Save the filled-in fields into the file';

    const api = {
        fieldsLabel,
        showsForm,
        fillFormAddress,
        bytesToBase64,
        signedMarkBox,
        isPrintKey,
        formEntriesState,
        editorsOnly,
        editorsState,
        UNSAVED_TITLE,
        SAVED_TITLE,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrFormsCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
