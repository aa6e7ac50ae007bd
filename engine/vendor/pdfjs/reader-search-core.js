// The search's rules that need no browser: the command addresses of the two
// scopes, the rows the Search tab lists for an answer, the texts of its
// summary, progress and offers. Loaded as a plain script by reader.html (it
// defines `QmrSearchCore`) and required by the unit tests.
(function (root) {
    'use strict';

    const SCOPES = [
        { id: 'doc', label: 'This document' },
        { id: 'folders', label: 'Folders' },
    ];

    // The command for a search. Each address starts with its literal
    // "qeliz://<verb>?" so a scan of the page finds the verb.
    function searchAddress(scope, q, path, mode) {
        if (scope === 'folders') {
            return 'qeliz://search?q=' + encodeURIComponent(q) + '&mode=' + encodeURIComponent(mode || 'exact');
        }
        return 'qeliz://readersearch?q=' + encodeURIComponent(q) + '&path=' + encodeURIComponent(path || '');
    }

    // A hit of a folder search in another document, opened in a tab of its
    // own at the hit's page ("search" with "open"). The term is what the hit
    // matched as it stands in the document (an approximate hit's own words),
    // else the query: the new tab searches for it to outline the hit.
    function openAddress(row, q) {
        const term = String((row && row.match) || q || '');
        const path = (row && row.path) || '';
        let address = 'qeliz://search?q=' + encodeURIComponent(term) + '&open=' + encodeURIComponent(path);
        if (row && Number.isInteger(row.page) && row.page > 0) address += '&page=' + row.page;
        return address;
    }

    // A reader opened at a page asks whether such a hit waits for it there.
    function openedAddress(path, page) {
        const at = encodeURIComponent(String(page));
        return 'qeliz://readersearch?opened=' + at + '&path=' + encodeURIComponent(path || '');
    }

    // The page a reader address opens at, or 0.
    function openedPage(search) {
        const text = new URLSearchParams(search || '').get('page') || '';
        return /^\d{1,9}$/.test(text) && Number(text) >= 1 ? Number(text) : 0;
    }

    // The row of an opened hit: the first of the document's own rows on its page.
    function focusRow(rows, page) {
        return (rows || []).findIndex((row) => row.here && row.page === page);
    }

    // Reading the files the search found without text, then searching again.
    function ocrAddress(q, paths) {
        return 'qeliz://ocr?q=' + encodeURIComponent(q) + '&paths=' + encodeURIComponent(JSON.stringify(paths));
    }

    function plural(n, one, many) {
        return n + ' ' + (n === 1 ? one : many);
    }

    // Where a hit is, in the numbers the page box counts in: "Page 5"; a
    // document that labels its pages otherwise (front matter in roman
    // figures, a chapter's own count) adds its label, so the two are told
    // apart: "Page 5 (labelled “iii”)". Without a page number, the label alone.
    function pageWhere(page, label) {
        const text = String(label == null ? '' : label).trim();
        if (!page) return text ? 'Page ' + text : '';
        if (!text || text === String(page)) return 'Page ' + page;
        return 'Page ' + page + ' (labelled \u201c' + text + '\u201d)';
    }

    // The row Return goes to, counting only rows of the open document:
    // after `at` (an index into `rows`, -1 for none yet) by `step` (1 or -1),
    // round the end; -1 when the open document has no row.
    function nextHit(rows, at, step) {
        const mine = [];
        (rows || []).forEach((row, i) => {
            if (row && row.here && row.page) mine.push(i);
        });
        if (!mine.length) return -1;
        const from = mine.indexOf(at);
        if (from < 0) return step < 0 ? mine[mine.length - 1] : mine[0];
        return mine[(from + (step < 0 ? -1 : 1) + mine.length) % mine.length];
    }

    // One row per hit, documents in the answer's order: where it is (the page
    // and its label, or the index's anchor for other kinds of documents), its
    // snippet and what the reader needs to go there. `openPaths` name the open
    // document (the file shown and the person's own, which differ when an
    // annotation copy is shown); its rows are "here".
    function rows(payload, ...openPaths) {
        const own = openPaths.filter(Boolean);
        const out = [];
        for (const doc of (payload && Array.isArray(payload.docs) && payload.docs) || []) {
            const here = own.includes(doc.path);
            for (const hit of Array.isArray(doc.hits) ? doc.hits : []) {
                const page = Number.isInteger(hit.page) && hit.page > 0 ? hit.page : null;
                const anchored = hit.atype && hit.atype !== 'page';
                out.push({
                    path: doc.path,
                    name: doc.name,
                    here,
                    page,
                    where: anchored ? String(hit.label || hit.anchor || '') : pageWhere(page, hit.label),
                    snippet: String(hit.snippet || ''),
                    match: String(hit.match || ''),
                    rects: Array.isArray(hit.rects) ? hit.rects : [],
                    fuzzy: !!hit.fuzzy,
                    ocr: !!hit.ocr,
                });
            }
        }
        return out;
    }

    // The line above the results.
    function summary(payload) {
        if (!payload) return '';
        if (payload.note === 'refused') return String(payload.refusal || 'This search cannot be run.');
        if (payload.note === 'empty') return '';
        if (payload.note === 'short') return 'Type at least two characters.';
        const hits = payload.hitCount || 0;
        const docs = payload.docCount || 0;
        let text = hits
            ? plural(hits, 'match', 'matches') + ' in ' + plural(docs, 'document', 'documents')
            : 'No matches for \u201c' + payload.q + '\u201d.';
        if (payload.truncated) text += ' Only the first documents were searched.';
        if (payload.indexing) text += ' Updating the index\u2026';
        return text;
    }

    // Whether a folder search's answer is shown, and the newest place shown
    // since. The application answers a search twice while it updates its
    // index (the direct scan first, "indexing", then the index) from two
    // queues, so the answers can arrive in either order; each carries its
    // place ("seq", larger for newer searches and for a search's final
    // answer). An answer older than one already shown is dropped; one
    // without a place (the search again after reading scanned files) is shown.
    function answerOrder(newest, payload) {
        const seq = payload && Number.isSafeInteger(payload.seq) ? payload.seq : null;
        if (seq === null) return { show: true, newest };
        if (newest !== null && seq < newest) return { show: false, newest };
        return { show: true, newest: seq };
    }

    // "Show N approximate matches" when an exact search found nothing but
    // the approximate one would.
    function fuzzyOffer(payload) {
        if (!payload || payload.mode !== 'exact' || !payload.fuzzyAvailable || !(payload.fuzzyPreview > 0)) return '';
        return 'Show ' + plural(payload.fuzzyPreview, 'approximate match', 'approximate matches');
    }

    function scannedOffer(payload) {
        const n = (payload && Array.isArray(payload.scannedNoText) && payload.scannedNoText.length) || 0;
        if (!n) return '';
        return n === 1 ? 'Read this file' : 'Read these ' + plural(n, 'file', 'files');
    }

    function progressText(p) {
        if (!p || !(p.total > 0)) return '';
        return 'Indexing ' + p.done + ' of ' + p.total + (p.name ? ': ' + p.name : '');
    }

    // A page rectangle (points, origin bottom left) as the outline's box on
    // the drawn page, through the page's own conversion of points to pixels.
    function outlineBox(rect, toViewport) {
        const [x1, y1, x2, y2] = toViewport([rect.x, rect.y, rect.x + rect.w, rect.y + rect.h]);
        return {
            left: Math.min(x1, x2),
            top: Math.min(y1, y2),
            width: Math.abs(x2 - x1),
            height: Math.abs(y2 - y1),
        };
    }

    // The marks of one page: every hit of the open document on it, in list
    // order, the current one (`current`, a row) flagged. A hit with its own
    // rectangles is marked there; a recognised (OCR) hit is found in the
    // page's recognised lines (`lines(page)`: items with str, x, y, width and
    // height in page points, or null while the page has none): the n-th such
    // hit of a page is the n-th occurrence of its text there, and its box is
    // the share of the line its characters take.
    function pageMarks(rows, page, current, lines) {
        const out = [];
        const taken = new Map(); // matched text (lower case) -> occurrences used
        for (const row of rows || []) {
            if (!row || !row.here || row.page !== page) continue;
            let rects = Array.isArray(row.rects) ? row.rects : [];
            if (!rects.length && row.ocr && row.match) {
                const key = row.match.toLowerCase();
                const nth = taken.get(key) || 0;
                taken.set(key, nth + 1);
                const found = recognisedBox(lines ? lines(page) : null, row.match, nth);
                rects = found ? [found] : [];
            }
            for (const rect of rects) out.push({ rect, current: row === current });
        }
        return out;
    }

    // The box of the n-th (from 0) caseless occurrence of `text` in the
    // lines, a line at a time; null when there are not that many.
    function recognisedBox(lines, text, nth) {
        const want = String(text || '').toLowerCase();
        if (!want || !Array.isArray(lines)) return null;
        let seen = 0;
        for (const line of lines) {
            const str = String((line && line.str) || '');
            const lower = str.toLowerCase();
            for (let at = lower.indexOf(want); at >= 0; at = lower.indexOf(want, at + want.length)) {
                if (seen++ !== nth) continue;
                // Lower-casing can change a text's length; the share is taken
                // of the lower-cased line, which the offsets count in.
                const share = line.width / Math.max(1, lower.length);
                return { x: line.x + at * share, y: line.y, w: want.length * share, h: line.height };
            }
        }
        return null;
    }

    // ---- the workbench: hits chosen in a folder search ----

    // Text as standard Base64 of its UTF-8 bytes.
    function base64Utf8(text) {
        let binary = '';
        for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
        return btoa(binary);
    }

    // The two documents to put side by side: the chosen hits must lie in
    // exactly two documents; otherwise none.
    function comparePair(chosen) {
        const paths = [...new Set((chosen || []).map((row) => row.path))];
        return paths.length === 2 ? paths : null;
    }

    function compareAddress(a, b) {
        return 'qeliz://xcompare?a=' + encodeURIComponent(a) + '&b=' + encodeURIComponent(b);
    }

    // At most this many hits go to the assistant (it reads no more).
    const EXPLAIN_LIMIT = 40;

    // The question and the chosen hits (where each is and its text) for the
    // assistant; none without a hit.
    function explainAddress(q, chosen) {
        const hits = (chosen || []).slice(0, EXPLAIN_LIMIT).map((row) => ({
            path: row.path,
            page: row.page,
            text: row.snippet,
        }));
        if (!hits.length) return null;
        return 'qeliz://xexplain?q=' + encodeURIComponent(q || '') + '&hits=' + encodeURIComponent(base64Utf8(JSON.stringify(hits)));
    }

    // What the page shows of the assistant's answer: its text, or why there is none.
    function explainText(answer) {
        if (answer && typeof answer.answer === 'string' && answer.answer.trim()) return { text: answer.answer.trim(), bad: false };
        const why = answer && typeof answer.error === 'string' && answer.error ? answer.error : 'The assistant gave no answer.';
        return { text: why, bad: true };
    }

    const api = {
        SCOPES,
        searchAddress,
        openAddress,
        openedAddress,
        openedPage,
        focusRow,
        ocrAddress,
        rows,
        pageWhere,
        nextHit,
        summary,
        answerOrder,
        fuzzyOffer,
        scannedOffer,
        progressText,
        outlineBox,
        pageMarks,
        recognisedBox,
        EXPLAIN_LIMIT,
        comparePair,
        compareAddress,
        explainAddress,
        explainText,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrSearchCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
