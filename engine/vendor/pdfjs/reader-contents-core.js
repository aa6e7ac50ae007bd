// The rules of the reader's Contents sidebar that need no browser: its
// commands, how the application's outline answer and a suggested table of
// contents become rows, and the form-link address of a clicked form field.
// Loaded as a plain script by reader.html (it defines `QmrContentsCore`) and
// required by the unit tests.
(function (root) {
    'use strict';

    const commands = {
        outline: () => 'qeliz://outline',
        suggest: () => 'qeliz://aitoc',
        // A form field's web link, opened by the application only when the
        // document itself carries it.
        formLink: ({ url, page, name, rect }) =>
            'qeliz://formlink?url=' + encodeURIComponent(url) + '&page=' + encodeURIComponent(String(page)) +
            '&name=' + encodeURIComponent(name) + '&rect=' + rect.map((n) => String(n)).join(','),
    };

    const EMPTY = 'This document has no table of contents.';

    // Rows of {title, page, level} from an answer's items; a bad item is left
    // out, a level is kept within 0..6 and a page outside the document is null.
    function rows(items, pageCount) {
        if (!Array.isArray(items)) return [];
        const out = [];
        for (const item of items) {
            if (!item || typeof item !== 'object') continue;
            const level = Number.isInteger(item.level) ? Math.max(0, Math.min(6, item.level)) : 0;
            let page = Number.isInteger(item.page) && item.page >= 1 ? item.page : null;
            if (page && pageCount && page > pageCount) page = null;
            out.push({ title: String(item.title || '').trim() || '(untitled)', page, level });
        }
        return out;
    }

    // What the sidebar shows for the outline answer: the document's own rows,
    // or the offer to suggest contents.
    function outlineView(answer) {
        if (!answer || answer.ok !== true) return { rows: [], message: 'The contents could not be read.', offer: false };
        if (answer.hasOutline && Array.isArray(answer.items) && answer.items.length)
            return { rows: rows(answer.items, answer.pageCount), message: '', offer: false };
        return { rows: [], message: EMPTY, offer: true };
    }

    // What it shows for a suggested table of contents.
    function suggestionView(answer) {
        if (!answer || typeof answer !== 'object') return { rows: [], message: 'No contents came back.', offer: true };
        if (answer.error) return { rows: [], message: String(answer.error), offer: true };
        const found = rows(answer.items, answer.pageCount);
        if (!found.length) return { rows: [], message: 'No headings were found in this document.', offer: false };
        return { rows: found, message: 'Suggested by the local model; check it against the pages.', offer: false };
    }

    const api = { commands, rows, outlineView, suggestionView, EMPTY };
    if (typeof module === 'object' && module.exports) module.exports = api;
    else root.QmrContentsCore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
