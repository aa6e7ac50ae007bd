// The search's browser-free rules: command addresses, the rows of the Search
// tab, and the texts of its summary and offers.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-search-core.js');

const items = (url) => Object.fromEntries(new URL(url).searchParams);

test('each scope sends its own verb, with the text whole', () => {
    const doc = rules.searchAddress('doc', 'a&b #c', '/d/A B.pdf');
    assert.ok(doc.startsWith('qeliz://readersearch?'));
    assert.deepEqual(items(doc), { q: 'a&b #c', path: '/d/A B.pdf' });
    const folders = rules.searchAddress('folders', 'naïve +x', '/d/a.pdf', 'fuzzy');
    assert.ok(folders.startsWith('qeliz://search?'));
    assert.deepEqual(items(folders), { q: 'naïve +x', mode: 'fuzzy' });
    assert.equal(items(rules.searchAddress('folders', 'x', '', undefined)).mode, 'exact');
    assert.deepEqual(items(rules.searchAddress('folders', '', '')), { q: '', mode: 'exact' }, 'Stop is an empty search');
    const ocr = rules.ocrAddress('word', ['/d/a.pdf', '/d/b&c.pdf']);
    assert.ok(ocr.startsWith('qeliz://ocr?'));
    assert.deepEqual(JSON.parse(items(ocr).paths), ['/d/a.pdf', '/d/b&c.pdf']);
});

test('a hit of another document opens at its page, searched for what it matched', () => {
    const row = { path: '/d/B & c.pdf', page: 7, match: 'Naïve Term' };
    const open = rules.openAddress(row, 'naive term');
    assert.ok(open.startsWith('qeliz://search?'));
    assert.deepEqual(items(open), { q: 'Naïve Term', open: '/d/B & c.pdf', page: '7' });
    // Without a matched text the query is the term; without a page, none is sent.
    assert.deepEqual(items(rules.openAddress({ path: '/d/n.docx', page: null, match: '' }, 'word')), { q: 'word', open: '/d/n.docx' });

    const asked = rules.openedAddress('/d/B & c.pdf', 7);
    assert.ok(asked.startsWith('qeliz://readersearch?'));
    assert.deepEqual(items(asked), { opened: '7', path: '/d/B & c.pdf' });
    const pages = [['?pdf=%2Fa.pdf&page=12&verb=x', 12], ['?pdf=%2Fa.pdf', 0], ['?page=0', 0], ['?page=2abc', 0], ['?page=-3', 0], ['', 0]];
    for (const [search, want] of pages) assert.equal(rules.openedPage(search), want, search);

    const rows = [
        { here: false, page: 3 },
        { here: true, page: 2 },
        { here: true, page: 3 },
        { here: true, page: 3 },
    ];
    assert.equal(rules.focusRow(rows, 3), 2, 'the first of the open document on that page');
    assert.equal(rules.focusRow(rows, 9), -1);
});

test('rows: pages by label, other documents by anchor, only the open one navigable', () => {
    const payload = {
        docs: [
            { path: '/d/a.pdf', name: 'a.pdf', hits: [
                { page: 3, label: 'iii', snippet: '…the word…', match: 'word', rects: [{ x: 1, y: 2, w: 3, h: 4 }] },
                { page: 4, snippet: 'ocr word', match: 'word', ocr: true },
            ] },
            { path: '/d/n.docx', name: 'n.docx', hits: [{ atype: 'para', anchor: '¶ 12', page: 0, snippet: 's' }] },
            { path: '/d/x.pdf', name: 'x.pdf', hits: 'not a list' },
        ],
    };
    const r = rules.rows(payload, '/d/a.pdf');
    assert.equal(r.length, 3);
    assert.deepEqual([r[0].where, r[0].here, r[0].page, r[0].rects.length], ['Page 3 (labelled “iii”)', true, 3, 1]);
    assert.deepEqual([r[1].where, r[1].ocr, r[1].rects.length], ['Page 4', true, 0]);
    assert.deepEqual([r[2].where, r[2].here, r[2].page], ['¶ 12', false, null]);
    assert.deepEqual(rules.rows(null, ''), []);
    // The reader shows an annotation copy of /d/a.pdf: the person's own path counts as here too.
    assert.equal(rules.rows(payload, '/d/.a.pdf.annot', '/d/a.pdf')[0].here, true);
    assert.equal(rules.rows(payload, '', '')[0].here, false);
});

test('where a hit is: the page number the page box counts in, and a label that differs', () => {
    const cases = [
        [5, '5', 'Page 5'],
        [5, undefined, 'Page 5'],
        [5, '', 'Page 5'],
        [5, 'iii', 'Page 5 (labelled “iii”)'],
        [12, '7', 'Page 12 (labelled “7”)'],
        [12, ' 12 ', 'Page 12'],
        [null, 'A-3', 'Page A-3'],
        [null, '', ''],
    ];
    for (const [page, label, want] of cases) assert.equal(rules.pageWhere(page, label), want, `${page} ${label}`);
});

test('Return goes from hit to hit of the open document, round the ends', () => {
    const rows = [
        { here: false, page: null },
        { here: true, page: 2 },
        { here: false, page: 4 },
        { here: true, page: 5 },
        { here: true, page: null },
    ];
    assert.equal(rules.nextHit(rows, -1, 1), 1, 'the first hit first');
    assert.equal(rules.nextHit(rows, 1, 1), 3);
    assert.equal(rules.nextHit(rows, 3, 1), 1, 'round the end');
    assert.equal(rules.nextHit(rows, 1, -1), 3, 'back round the start');
    assert.equal(rules.nextHit(rows, -1, -1), 3, 'backwards from nothing: the last');
    assert.equal(rules.nextHit(rows, 2, 1), 1, 'from a row of another document: the first');
    assert.equal(rules.nextHit([{ here: false, page: 1 }], -1, 1), -1);
    assert.equal(rules.nextHit(null, -1, 1), -1);
});

test('summary, offers and progress texts', () => {
    const cases = [
        [{ q: 'x', note: 'empty' }, ''],
        [{ q: 'x', note: 'short' }, 'Type at least two characters.'],
        [{ q: 'tax', hitCount: 0, docCount: 0 }, 'No matches for “tax”.'],
        [{ q: 'tax', hitCount: 1, docCount: 1 }, '1 match in 1 document'],
        [{ q: 'tax', hitCount: 7, docCount: 2, indexing: true }, '7 matches in 2 documents Updating the index…'],
        [{ q: 'tax', hitCount: 9, docCount: 3, truncated: true }, '9 matches in 3 documents Only the first documents were searched.'],
        [{ q: 'x'.repeat(2000), note: 'refused', refusal: 'The search is too long.' }, 'The search is too long.'],
    ];
    for (const [payload, want] of cases) assert.equal(rules.summary(payload), want, JSON.stringify(payload));

    assert.equal(rules.fuzzyOffer({ mode: 'exact', fuzzyAvailable: true, fuzzyPreview: 4 }), 'Show 4 approximate matches');
    assert.equal(rules.fuzzyOffer({ mode: 'exact', fuzzyAvailable: true, fuzzyPreview: 1 }), 'Show 1 approximate match');
    assert.equal(rules.fuzzyOffer({ mode: 'fuzzy', fuzzyAvailable: true, fuzzyPreview: 4 }), '');
    assert.equal(rules.fuzzyOffer({ mode: 'exact', fuzzyAvailable: false, fuzzyPreview: 0 }), '');
    assert.equal(rules.scannedOffer({ scannedNoText: [{ path: '/a' }, { path: '/b' }] }), 'Read these 2 files');
    assert.equal(rules.scannedOffer({ scannedNoText: [{ path: '/a' }] }), 'Read this file');
    assert.equal(rules.scannedOffer({ scannedNoText: [] }), '');
    assert.equal(rules.progressText({ done: 3, total: 40, name: 'a.pdf' }), 'Indexing 3 of 40: a.pdf');
    assert.equal(rules.progressText({ done: 0, total: 0 }), '');
});

test('a folder search shows its newest answer, whatever order the answers arrive in', () => {
    // The answer the page shows once these arrived, in this order.
    const shown = (answers) => {
        let newest = null;
        let last = null;
        for (const answer of answers) {
            const order = rules.answerOrder(newest, answer);
            if (!order.show) continue;
            newest = order.newest;
            last = answer;
        }
        return last;
    };
    const scan = { q: 'tax', indexing: true, seq: 6, hitCount: 2, docCount: 1 };
    const indexed = { q: 'tax', indexing: false, indexed: true, seq: 7, hitCount: 5, docCount: 3 };
    assert.equal(shown([scan, indexed]), indexed);
    assert.equal(shown([indexed, scan]), indexed, 'the direct scan came late');
    assert.equal(rules.summary(shown([indexed, scan])), '5 matches in 3 documents');
    // The same words searched again: the newer search's answers replace the older one's.
    const again = { ...scan, seq: 8 };
    assert.equal(shown([indexed, again]), again);
    assert.equal(shown([again, indexed]), again);
    // The search again after reading scanned files carries no place: it is shown.
    const afterReading = { q: 'tax', hitCount: 6, docCount: 3 };
    assert.equal(shown([indexed, afterReading]), afterReading);
    assert.equal(shown([afterReading, indexed, scan]), indexed);
    // A place that is no whole number counts as none.
    for (const seq of ['7', 1.5, NaN, null, undefined]) {
        assert.deepEqual(rules.answerOrder(9, { seq }), { show: true, newest: 9 }, String(seq));
    }
    assert.deepEqual(rules.answerOrder(null, { seq: 0 }), { show: true, newest: 0 });
});

test('outline boxes come from the page conversion, whichever corner it gives first', () => {
    // A 612 x 792 page at scale 2, origin flipped as a viewport does.
    const toViewport = ([x1, y1, x2, y2]) => [x1 * 2, (792 - y1) * 2, x2 * 2, (792 - y2) * 2];
    assert.deepEqual(rules.outlineBox({ x: 72, y: 690, w: 30, h: 12 }, toViewport),
        { left: 144, top: 180, width: 60, height: 24 });
});

test('the workbench compares two documents and explains the ticked hits', () => {
    const hit = (path, page, snippet) => ({ path, page, snippet });
    assert.deepEqual(rules.comparePair([hit('/d/a.pdf', 1, 'x'), hit('/d/b&c.pdf', 2, 'y')]), ['/d/a.pdf', '/d/b&c.pdf']);
    assert.deepEqual(rules.comparePair([hit('/d/a.pdf', 1), hit('/d/a.pdf', 2), hit('/d/b.pdf', 3)]), ['/d/a.pdf', '/d/b.pdf']);
    assert.equal(rules.comparePair([hit('/d/a.pdf', 1), hit('/d/a.pdf', 2)]), null, 'one document');
    assert.equal(rules.comparePair([hit('/a', 1), hit('/b', 1), hit('/c', 1)]), null, 'three documents');
    assert.equal(rules.comparePair([]), null);
    const compare = rules.compareAddress('/d/a.pdf', '/d/b&c.pdf');
    assert.ok(compare.startsWith('qeliz://xcompare?'));
    assert.deepEqual(items(compare), { a: '/d/a.pdf', b: '/d/b&c.pdf' });

    const explain = rules.explainAddress('what & why?', [hit('/d/a.pdf', 3, 'naïve “terms”'), hit('/d/b.pdf', null, 'x')]);
    assert.ok(explain.startsWith('qeliz://xexplain?'));
    const { q, hits } = items(explain);
    assert.equal(q, 'what & why?');
    assert.deepEqual(JSON.parse(Buffer.from(hits, 'base64').toString('utf8')), [
        { path: '/d/a.pdf', page: 3, text: 'naïve “terms”' },
        { path: '/d/b.pdf', page: null, text: 'x' },
    ]);
    assert.equal(rules.explainAddress('q', []), null);
    const many = Array.from({ length: 50 }, (_, i) => hit('/d/a.pdf', i + 1, 's'));
    assert.equal(JSON.parse(Buffer.from(items(rules.explainAddress('', many)).hits, 'base64').toString()).length, rules.EXPLAIN_LIMIT);

    assert.deepEqual(rules.explainText({ answer: ' They agree. ' }), { text: 'They agree.', bad: false });
    assert.deepEqual(rules.explainText({ error: 'No model.' }), { text: 'No model.', bad: true });
    assert.equal(rules.explainText(null).bad, true);
});

test('page marks: every hit of the open document on the page, the current one flagged', () => {
    const a = { here: true, page: 1, rects: [{ x: 72, y: 600, w: 40, h: 14 }] };
    const b = { here: true, page: 1, rects: [{ x: 72, y: 560, w: 40, h: 14 }, { x: 72, y: 540, w: 20, h: 14 }] };
    const elsewhere = { here: true, page: 3, rects: [{ x: 1, y: 1, w: 1, h: 1 }] };
    const other = { here: false, page: 1, rects: [{ x: 9, y: 9, w: 9, h: 9 }] };
    const marks = rules.pageMarks([a, other, b, elsewhere], 1, b, () => null);
    assert.deepEqual(marks.map((m) => [m.rect.y, m.current]), [[600, false], [560, true], [540, true]]);
    assert.deepEqual(rules.pageMarks([a, b], 1, null, () => null).map((m) => m.current), [false, false, false]);
    assert.deepEqual(rules.pageMarks([a, b], 2, a, () => null), []);
});

test('recognised hits are found in the page lines: the n-th hit is the n-th occurrence', () => {
    const lines = [
        { str: 'INVOICE TOTAL', x: 100, y: 600, width: 130, height: 20 },
        { str: 'total due: Total', x: 100, y: 560, width: 160, height: 20 },
    ];
    const row = (n) => ({ here: true, page: 4, rects: [], ocr: true, match: n });
    const hits = [row('TOTAL'), row('total'), row('Total')];
    const marks = rules.pageMarks(hits, 4, hits[1], (page) => (page === 4 ? lines : null));
    assert.equal(marks.length, 3);
    // "TOTAL" is characters 8-12 of a 13-character line 130 points wide.
    assert.deepEqual(marks[0].rect, { x: 180, y: 600, w: 50, h: 20 });
    assert.deepEqual(marks[1], { rect: { x: 100, y: 560, w: 50, h: 20 }, current: true });
    assert.deepEqual(marks[2].rect, { x: 210, y: 560, w: 50, h: 20 });
    // Without the page's lines (not read yet) nothing is marked; more hits than
    // occurrences mark only those found.
    assert.deepEqual(rules.pageMarks(hits, 4, hits[0], () => null), []);
    assert.equal(rules.recognisedBox(lines, 'total', 3), null);
    assert.equal(rules.recognisedBox(lines, '', 0), null);
});
