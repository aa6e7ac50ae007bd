// The signing assistant's rules that need no browser.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const sa = require('../vendor/pdfjs/reader-signassist-core.js');

test('an agent\'s stops are kept when they name a page of the document, in page order', () => {
    const taken = sa.agentStops(
        [
            { page: 3, kind: 'date', label: 'Date' },
            { page: 1, kind: 'Signature', label: 'Buyer', x: 0.1, y: 0.8 },
            { page: 1, kind: 'initials', x: 0.5, y: 0.2, w: 0.1, h: 0.04 },
            { page: 4 }, // past the last page
            { page: 0 },
            { page: '2' },
            { page: 2, kind: 'stamp' }, // no such kind
            null,
            [1],
        ],
        3
    );
    assert.equal(taken.skipped, 6);
    assert.deepEqual(taken.stops, [
        { id: 1, page: 1, kind: 'initial', label: '', text: '', x: 0.5, y: 0.2, w: 0.1, h: 0.04 },
        { id: 2, page: 1, kind: 'sign', label: 'Buyer', text: '', x: 0.1, y: 0.8, w: 0.25, h: 0.05 },
        { id: 3, page: 3, kind: 'date', label: 'Date', text: '' },
    ]);
    // A box needs both corners inside the page; else the stop has no box.
    assert.equal(sa.stopOf({ page: 1, x: 1.5, y: 0.2 }, 1).x, undefined);
    assert.equal(sa.stopOf({ page: 1, x: 0.5 }, 1).x, undefined);
    assert.deepEqual(sa.agentStops({ page: 1 }, 3), { stops: [], skipped: 0 });
    // Long labels are cut without splitting a character.
    assert.equal(sa.stopOf({ page: 1, label: 'é'.repeat(130) }, 1).label, 'é'.repeat(120));
});

test('the model\'s answer becomes stops, or the reason it could not ask', () => {
    const found = sa.detectedStops({ stops: [{ page: 2, kind: 'sign', text: 'Tenant' }, { page: 9, kind: 'date' }] }, 2);
    assert.deepEqual(found, { stops: [{ id: 1, page: 2, kind: 'sign', label: '', text: 'Tenant' }], note: '' });
    assert.deepEqual(sa.detectedStops({ error: ' The model is not installed. ', stops: [] }, 2), {
        stops: [],
        note: 'The model is not installed.',
    });
    assert.deepEqual(sa.detectedStops(null, 2), { stops: [], note: '' });
});

test('the state never carries an "error", so a settled assistant is not read as failing', () => {
    const s = sa.initialState();
    s.note = 'This document has no text to look through.';
    s.stops = [{ id: 1, page: 1, kind: 'sign', label: '', text: '' }];
    const parsed = JSON.parse(sa.stateText(s));
    assert.equal(parsed.error, undefined);
    assert.equal(parsed.detecting, false);
    assert.equal(parsed.modelPending, false);
    assert.equal(parsed.ocrPending, false);
    assert.equal(parsed.stops.length, 1);
    // The text is a copy: later changes to the state do not reach it.
    s.stops[0].page = 7;
    assert.equal(parsed.stops[0].page, 1);
});

test('only PNG and JPEG data addresses of at most 8 MB can be staged', () => {
    const cases = [
        ['data:image/png;base64,iVBORw0KGgo=', ''],
        ['data:image/jpeg;base64,/9j/', ''],
        ['data:image/gif;base64,R0lGOD', 'the image must be a PNG or JPEG data address'],
        ['data:image/png;base64,iVBO Rw0=', 'the image must be a PNG or JPEG data address'],
        ['https://example.invalid/sig.png', 'the image must be a PNG or JPEG data address'],
        ['', 'no image was given'],
        [undefined, 'no image was given'],
        ['data:image/png;base64,' + 'A'.repeat(11184812), ''],
        ['data:image/png;base64,' + 'A'.repeat(11184844), 'the image is over 8 MB'],
    ];
    for (const [img, want] of cases) assert.equal(sa.stageProblem(img), want, String(img).slice(0, 40));
});

test('scanned pages are those without text, the first few of them', () => {
    assert.deepEqual(sa.scannedPages(['text', '', '  \n', 'more', ''], 2), [2, 3]);
    assert.deepEqual(sa.scannedPages(['a', 'b'], 5), []);
    assert.equal(sa.stopLine({ kind: 'initial', label: '', text: '' }), 'Initial');
    assert.equal(sa.stopLine({ kind: 'date', label: 'Closing date', text: '' }), 'Date: Closing date');
    assert.equal(sa.placedByLine('', 'Ana Ruiz'), 'Stops placed by Claude for Ana Ruiz. Check each one before you sign.');
});
