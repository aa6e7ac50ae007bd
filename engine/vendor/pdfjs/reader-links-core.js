// The rules of the reader's Links tab that need no browser: its commands, the
// endpoint the application reads for a selected passage, and how the links
// the application sends become the rows of this document. Loaded as a plain
// script by reader.html (it defines `QmrLinksCore`) and required by the unit
// tests.
(function (root) {
    'use strict';

    const enc = encodeURIComponent;
    // Each command is written as "qeliz://<verb>" so a scan of the page finds
    // the verb.
    const commands = {
        start: () => 'qeliz://linkstart',
        finish: () => 'qeliz://linkfinish',
        cancel: () => 'qeliz://linkcancel',
        links: () => 'qeliz://links',
        jump: () => 'qeliz://linkjump',
        openPair: (id) => 'qeliz://linkopenpair?id=' + enc(id),
        remove: (id) => 'qeliz://linkdelete?id=' + enc(id),
        note: (id, note) => 'qeliz://linknote?id=' + enc(id) + '&note=' + enc(note),
    };

    const PASSAGE_MAX = 2000;

    // The text the application reads from "__qmrLinkEndpoint" for a passage:
    // none without a selected text or a page.
    function endpoint(path, page, text) {
        const passage = String(text == null ? '' : text).replace(/\s+/g, ' ').trim().slice(0, PASSAGE_MAX);
        if (!passage || !Number.isInteger(page) || page < 1) return '';
        return JSON.stringify({ path: String(path || ''), page, text: passage });
    }

    function baseName(path) {
        const parts = String(path || '').split('/').filter(Boolean);
        return parts.length ? parts[parts.length - 1] : 'document';
    }

    function end(value) {
        const e = value && typeof value === 'object' ? value : {};
        return {
            path: typeof e.path === 'string' ? e.path : '',
            page: Number.isInteger(e.page) ? e.page : null,
            text: typeof e.text === 'string' ? e.text : '',
        };
    }

    // The rows of the links that touch `self`, in file order: the end in this
    // document ("here") and the other one. A link with both ends here shows
    // "a" as here and "b" as the other end.
    function rows(payload) {
        const p = payload && typeof payload === 'object' ? payload : {};
        const self = typeof p.self === 'string' ? p.self : '';
        const out = [];
        for (const link of Array.isArray(p.links) ? p.links : []) {
            if (!link || typeof link !== 'object' || typeof link.id !== 'string' || !link.id) continue;
            const a = end(link.a);
            const b = end(link.b);
            let hereSide = null;
            if (self && a.path === self) hereSide = 'a';
            else if (self && b.path === self) hereSide = 'b';
            if (!hereSide) continue;
            const otherSide = hereSide === 'a' ? 'b' : 'a';
            const here = hereSide === 'a' ? a : b;
            const other = otherSide === 'a' ? a : b;
            out.push({
                id: link.id,
                note: typeof link.note === 'string' ? link.note : '',
                here: Object.assign({ side: hereSide }, here),
                other: Object.assign({ side: otherSide, name: baseName(other.path) }, other),
            });
        }
        return out;
    }

    // What "__qmrLinkJump" holds to follow a row to its other end; '' when
    // that end names no document.
    function jumpFor(row) {
        if (!row || !row.other || !row.other.path) return '';
        const j = { path: row.other.path, id: row.id, end: row.other.side };
        if (Number.isInteger(row.other.page)) j.page = row.other.page;
        return JSON.stringify(j);
    }

    // The page of this document to show for a link end the application asks
    // to focus; null when that end is not in this document.
    function focusPage(list, self, id, side) {
        const row = (list || []).find((r) => r.id === id);
        if (!row) return null;
        const e = row.here.side === side ? row.here : row.other.side === side ? row.other : null;
        return e && e.path === self ? e.page : null;
    }

    const api = { commands, endpoint, rows, jumpFor, focusPage, baseName, PASSAGE_MAX };
    if (typeof module === 'object' && module.exports) module.exports = api;
    else root.QmrLinksCore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
