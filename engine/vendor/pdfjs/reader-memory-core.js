// The reader's rules for reading a document piece by piece and for letting go
// of what is far from view, without a browser. Loaded as a plain script by
// reader.html (it defines `QmrReaderMemory`) and required by the unit tests.
(function (root) {
    'use strict';

    // The first request asks for this much; a document no longer than it is
    // opened from that one answer.
    const FIRST_PART = 65536;
    // Pieces pdf.js asks for later.
    const PART_SIZE = 65536;
    // Rendered pages kept on either side of the pages in view. pdf.js draws
    // the page after the view ahead of time, so one is the least that does
    // not make it draw the same page over and over.
    const KEEP_PAGES = 2;
    // Thumbnails kept on either side of those in view.
    const KEEP_THUMBS = 24;
    // The largest canvas of one page in pixels (64 MB of pixels); beyond it
    // pdf.js draws the page coarser and the part in view sharp.
    const MAX_CANVAS_PIXELS = 2 ** 24;
    // Without drawing for this long, the document's caches (fonts, images,
    // parsed pages) are emptied; the next page drawn builds what it needs.
    const IDLE_CLEANUP_MS = 15000;

    // The "Range" request header for the bytes begin..end-1.
    function rangeHeader(begin, end) {
        return 'bytes=' + begin + '-' + (end - 1);
    }

    // A "Content-Range" answer ("bytes 0-65535/1048576") as numbers, or null
    // when it does not read or does not add up.
    function contentRange(header) {
        const m = /^\s*bytes\s+(\d{1,15})-(\d{1,15})\/(\d{1,15})\s*$/i.exec(header || '');
        if (!m) return null;
        const first = Number(m[1]);
        const last = Number(m[2]);
        const total = Number(m[3]);
        if (last < first || last >= total) return null;
        return { first, last, total };
    }

    // Whether a piece answered for a request of begin..end-1 is that piece:
    // the same start, and no more than asked (the last piece may be short
    // only where the document ends).
    function answersRequest(range, begin, end) {
        if (!range || range.first !== begin) return false;
        const last = Math.min(end, range.total) - 1;
        return range.last === last;
    }

    // Whether `page` lies more than `keep` pages outside first..last.
    function isFar(page, first, last, keep) {
        return page < first - keep || page > last + keep;
    }

    // The pages (numbers) of `drawn` that lie far from the view first..last.
    // With nothing in view (first or last unknown) nothing is far.
    function farPages(drawn, first, last, keep) {
        if (!(first >= 1) || !(last >= first)) return [];
        return drawn.filter((page) => isFar(page, first, last, keep));
    }

    // Open steps as the page timed them (milliseconds since its navigation
    // began), in the order they happen, each with the time since the step
    // before; steps not reached are left out. "picture" is page 1 as the
    // application drew it, shown before pdf.js draws ("paint").
    const STEP_ORDER = ['script', 'picture', 'fetched', 'worker', 'document', 'layout', 'render', 'paint'];
    function stepList(marks) {
        const reached = STEP_ORDER.filter((name) => {
            const at = marks && marks[name];
            return typeof at === 'number' && Number.isFinite(at);
        }).sort((a, b) => marks[a] - marks[b]);
        const out = [];
        let before = 0;
        for (const name of reached) {
            const at = marks[name];
            out.push({ step: name, at: Math.round(at), took: Math.round(at - before) });
            before = at;
        }
        return out;
    }

    const api = {
        FIRST_PART,
        PART_SIZE,
        KEEP_PAGES,
        KEEP_THUMBS,
        MAX_CANVAS_PIXELS,
        IDLE_CLEANUP_MS,
        rangeHeader,
        contentRange,
        answersRequest,
        isFar,
        farPages,
        stepList,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrReaderMemory = api;
})(typeof window !== 'undefined' ? window : globalThis);
