// The reader's piecewise reading and its letting go of far pages, without a
// browser.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const mem = require('../vendor/pdfjs/reader-memory-core.js');

test('a range request asks for begin..end-1', () => {
    assert.equal(mem.rangeHeader(0, 65536), 'bytes=0-65535');
    assert.equal(mem.rangeHeader(131072, 131073), 'bytes=131072-131072');
});

test('Content-Range answers read as numbers or not at all', () => {
    const cases = [
        ['bytes 0-65535/1048576', { first: 0, last: 65535, total: 1048576 }],
        ['Bytes 10-10/11', { first: 10, last: 10, total: 11 }],
        [' bytes 0-0/1 ', { first: 0, last: 0, total: 1 }],
        ['bytes 5-4/10', null], // ends before it starts
        ['bytes 0-10/10', null], // past the end
        ['bytes */10', null], // the answer to a range past the end
        ['bytes 0-9/*', null], // no length
        ['items 0-9/10', null],
        ['bytes 0-9/10, 20-29/30', null],
        ['', null],
        [null, null],
    ];
    for (const [header, want] of cases) assert.deepEqual(mem.contentRange(header), want, String(header));
});

test('a piece answers its request only when it starts there and stops at the end asked or the document end', () => {
    const r = (first, last, total) => ({ first, last, total });
    const cases = [
        [r(0, 65535, 200000), 0, 65536, true],
        [r(196608, 199999, 200000), 196608, 262144, true], // the short last piece
        [r(0, 199999, 200000), 0, 65536, false], // more than asked
        [r(0, 1023, 200000), 0, 65536, false], // less than asked, not at the end
        [r(1, 65536, 200000), 0, 65536, false], // elsewhere
        [null, 0, 65536, false],
    ];
    for (const [range, begin, end, want] of cases) {
        assert.equal(mem.answersRequest(range, begin, end), want, JSON.stringify([range, begin, end]));
    }
});

test('pages far from the view are let go, those near it kept', () => {
    const drawn = [1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 20];
    // Pages 9 and 10 in view, two kept on either side.
    assert.deepEqual(mem.farPages(drawn, 9, 10, 2), [1, 2, 3, 13, 20]);
    assert.deepEqual(mem.farPages(drawn, 1, 1, 2), [7, 8, 9, 10, 11, 12, 13, 20]);
    assert.deepEqual(mem.farPages(drawn, 20, 20, 2), [1, 2, 3, 7, 8, 9, 10, 11, 12, 13]);
    // Nothing is known to be in view: nothing goes.
    assert.deepEqual(mem.farPages(drawn, undefined, undefined, 2), []);
    assert.deepEqual(mem.farPages(drawn, 5, 4, 2), []);
    // The page pdf.js draws ahead (the one after the view) is never far.
    assert.equal(mem.isFar(11, 9, 10, mem.KEEP_PAGES), false);
    assert.equal(mem.isFar(8, 9, 10, mem.KEEP_PAGES), false);
});

test('open steps come in order with the time each took, unreached ones left out', () => {
    assert.deepEqual(mem.stepList({ paint: 400.4, script: 100.2, fetched: 130, document: 250, layout: 260 }), [
        { step: 'script', at: 100, took: 100 },
        { step: 'fetched', at: 130, took: 30 },
        { step: 'document', at: 250, took: 120 },
        { step: 'layout', at: 260, took: 10 },
        { step: 'paint', at: 400, took: 140 },
    ]);
    // The application's picture of page 1 falls wherever it came.
    assert.deepEqual(mem.stepList({ script: 100, fetched: 130, picture: 180, paint: 900 }), [
        { step: 'script', at: 100, took: 100 },
        { step: 'fetched', at: 130, took: 30 },
        { step: 'picture', at: 180, took: 50 },
        { step: 'paint', at: 900, took: 720 },
    ]);
    assert.deepEqual(mem.stepList({}), []);
    assert.deepEqual(mem.stepList({ script: NaN, worker: 'soon' }), []);
});
