// The rules of the page operations that need no browser: which pages a verb
// acts on, the command address it sends, the new order after a drag, where a
// drop on the thumbnail rail lands and how clicks change the selection.
// Loaded as a plain script by reader.html (it defines `QmrPagesCore`) and
// required by the unit tests. Pages are 1-based, indexes 0-based, as in the
// command's own items.
(function (root) {
    'use strict';

    // A command for the application. Every address starts with the literal
    // "qeliz://pageop?" so a scan of the page finds the verb; `items` follow
    // "op" and "path" in the order given. Numbers and number lists go as they
    // are; everything else is encoded.
    function pageOpAddress(op, path, items) {
        let url = 'qeliz://pageop?op=' + encodeURIComponent(op) + '&path=' + encodeURIComponent(path);
        for (const [name, value] of items || []) {
            const text = Array.isArray(value) ? value.join(',') : String(value);
            url += '&' + name + '=' + (/^[-0-9,]*$/.test(text) ? text : encodeURIComponent(text));
        }
        return url;
    }

    // The pages a thumbnail's verb acts on: the whole selection when the page
    // is part of it, else the page alone. Ascending, no repeats.
    function targetPages(page, selection) {
        const sel = [...new Set(selection || [])].sort((a, b) => a - b);
        return sel.includes(page) ? sel : [page];
    }

    // The entries of a thumbnail's context menu for `page` of `count` pages
    // with `selection` (1-based pages): each with its label and the items of
    // its command, or `disabled` when the verb cannot apply.
    function thumbnailVerbs(page, count, selection) {
        const pages = targetPages(page, selection);
        const many = pages.length > 1;
        const n = many ? pages.length + ' pages' : 'page';
        return [
            { id: 'rotateleft', label: many ? 'Rotate ' + n + ' left' : 'Rotate left', op: 'rotate', items: [['pages', pages], ['deg', -90]] },
            { id: 'rotateright', label: many ? 'Rotate ' + n + ' right' : 'Rotate right', op: 'rotate', items: [['pages', pages], ['deg', 90]] },
            // The application duplicates one page: the one the menu was opened on.
            { id: 'duplicate', label: 'Duplicate', op: 'duplicate', items: [['pages', [page]]], separator: true },
            { id: 'delete', label: many ? 'Delete ' + n : 'Delete', op: 'delete', items: [['pages', pages]], disabled: pages.length >= count },
            { id: 'blankbefore', label: 'Insert blank page before', op: 'insertblank', items: [['at', page - 1]], separator: true },
            { id: 'blankafter', label: 'Insert blank page after', op: 'insertblank', items: [['at', page]] },
            { id: 'insertfile', label: 'Insert PDF here\u2026', op: 'insertfile', items: [['at', page - 1]] },
            { id: 'extract', label: many ? 'Extract ' + n + '\u2026' : 'Extract\u2026', op: 'extract', items: [['pages', pages]], separator: true },
            { id: 'toimages', label: 'Save as images\u2026', op: 'toimages', items: [['pages', pages]] },
            { id: 'splitat', label: 'Split after this page', op: 'splitat', items: [['after', [page]]], disabled: page >= count },
        ];
    }

    // The whole-document verbs of the status bar's Pages menu. `current` is
    // the page shown; `selection` the thumbnails chosen, if any.
    function documentVerbs(current, count, selection) {
        const chosen = [...new Set(selection || [])].sort((a, b) => a - b);
        const pages = chosen.length ? chosen : [current];
        return [
            { id: 'split', label: 'Split into single pages\u2026', op: 'split', items: [], disabled: count < 2 },
            { id: 'merge', label: 'Merge with other PDFs\u2026', op: 'merge', items: [] },
            {
                id: 'extract',
                label: chosen.length > 1 ? 'Extract ' + chosen.length + ' pages\u2026' : 'Extract page ' + pages[0] + '\u2026',
                op: 'extract',
                items: [['pages', pages]],
                separator: true,
            },
            { id: 'toimages', label: 'Save as images\u2026', op: 'toimages', items: [] },
            { id: 'insertfile', label: 'Insert PDF\u2026', op: 'insertfile', items: [['at', current - 1]], separator: true },
        ];
    }

    // The command that moves pages dragged to `slot` (the index before which
    // they go, 0..count): a single page with "reorder", several with the
    // complete new order; null when nothing would move.
    function moveCommand(count, dragged, selection, slot) {
        const sel = [...new Set(selection || [])].sort((a, b) => a - b);
        const moving = sel.length > 1 && sel.includes(dragged) ? sel.map((p) => p - 1) : [dragged - 1];
        if (moving.length === 1) {
            const from = moving[0];
            const to = slot > from ? slot - 1 : slot;
            if (to === from || to < 0 || to >= count) return null;
            return { op: 'reorder', items: [['from', from], ['to', to]] };
        }
        const order = newOrder(count, moving, slot);
        if (order.every((v, i) => v === i)) return null;
        return { op: 'reorderfull', items: [['order', order]] };
    }

    // The command that moves the page (or the chosen pages holding it) one
    // place up (`delta` -1) or down (+1); null at either end.
    function stepCommand(count, page, selection, delta) {
        const pages = targetPages(page, selection);
        const slot = delta < 0 ? pages[0] - 2 : pages[pages.length - 1] + 1;
        if (slot < 0 || slot > count) return null;
        return moveCommand(count, page, pages, slot);
    }

    // The page order after the pages at `moving` (indexes) were taken out and
    // put, in their order, before the page that was at `slot`.
    function newOrder(count, moving, slot) {
        const taken = new Set(moving);
        const rest = [];
        for (let i = 0; i < count; i++) if (!taken.has(i)) rest.push(i);
        const before = rest.filter((i) => i < slot).length;
        return [...rest.slice(0, before), ...[...taken].sort((a, b) => a - b), ...rest.slice(before)];
    }

    // Where a drop at (x, y) lands: over the rail when inside `rail` (the
    // shown rail's box, or null when it is hidden); at, the index of the
    // first thumbnail whose middle lies below the point, or the count after
    // the last one. `thumbs` are the thumbnails' boxes in page order.
    function railDropIndex(x, y, rail, thumbs) {
        const over = !!rail && x >= rail.left && x < rail.right && y >= rail.top && y < rail.bottom;
        if (!over) return { over: false, at: 0 };
        let at = 0;
        while (at < thumbs.length && y >= (thumbs[at].top + thumbs[at].bottom) / 2) at++;
        return { over: true, at };
    }

    // The selection after a click on `page`: "toggle" (Control) adds or
    // removes it, "extend" (Shift) takes the pages from the anchor to it,
    // anything else takes the page alone. Returns the selection and the
    // anchor of the next extension.
    function clickSelection(selection, anchor, page, mode) {
        const sel = new Set(selection || []);
        if (mode === 'toggle') {
            if (sel.has(page)) sel.delete(page);
            else sel.add(page);
            return { selection: [...sel].sort((a, b) => a - b), anchor: page };
        }
        if (mode === 'extend' && anchor >= 1) {
            const lo = Math.min(anchor, page);
            const hi = Math.max(anchor, page);
            const range = [];
            for (let p = lo; p <= hi; p++) range.push(p);
            return { selection: range, anchor };
        }
        return { selection: [page], anchor: page };
    }

    const api = {
        pageOpAddress,
        targetPages,
        thumbnailVerbs,
        documentVerbs,
        moveCommand,
        stepCommand,
        newOrder,
        railDropIndex,
        clickSelection,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrPagesCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
