// Read-aloud's browser-free rules: the text of a run of pages and where a
// spoken range lies in it, the speed menu's rates, the command address.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const speech = require('../vendor/pdfjs/reader-speech-core.js');

const pages = [
    { page: 3, items: [{ str: 'Café ', hasEOL: false }, { str: 'au lait', hasEOL: true }, { str: '', hasEOL: true }] },
    { page: 4, items: [{ str: '😀 naïve', hasEOL: false }] },
];

test('the text joins items, line ends and pages, and remembers where each item went', () => {
    const { text, segments } = speech.speechText(pages);
    assert.equal(text, 'Café au lait\n\n\n\n😀 naïve');
    assert.deepEqual(segments, [
        { start: 0, end: 5, page: 3, item: 0 },
        { start: 5, end: 12, page: 3, item: 1 },
        { start: 16, end: 24, page: 4, item: 0 },
    ]);
    assert.deepEqual(speech.speechText([]), { text: '', segments: [] });
});

test('a spoken range (UTF-16 units) is found in its items', () => {
    const { segments } = speech.speechText(pages);
    const cases = [
        // location, length, expected parts
        [0, 4, [{ page: 3, item: 0, from: 0, to: 4 }]],
        [5, 2, [{ page: 3, item: 1, from: 0, to: 2 }]],
        [3, 5, [{ page: 3, item: 0, from: 3, to: 5 }, { page: 3, item: 1, from: 0, to: 3 }]], // across items
        [16, 2, [{ page: 4, item: 0, from: 0, to: 2 }]], // the emoji's surrogate pair
        [19, 5, [{ page: 4, item: 0, from: 3, to: 8 }]],
        [13, 2, []], // line ends and the page break: nothing to mark
        [99, 3, []],
    ];
    for (const [location, length, expected] of cases) {
        assert.deepEqual(speech.locate(segments, location, length), expected, `${location}+${length}`);
    }
});

test('one reading takes whole pages up to the budget, and at least one', () => {
    const big = speech.CHUNK_UNITS;
    assert.equal(speech.chunkLength([100, 200, 300], 1), 3);
    assert.equal(speech.chunkLength([100, 200, 300], 3), 1);
    assert.equal(speech.chunkLength([big - 10, 20, 5], 1), 1);
    assert.equal(speech.chunkLength([big * 3, 5], 1), 1, 'a huge page is still read');
    assert.equal(speech.chunkLength([0, 0, 0], 2), 2, 'empty pages cost nothing');
    assert.equal(speech.chunkLength([5], 2), 0, 'past the end');
});

test('speeds map onto the application’s rates, 1× at its normal 0.5', () => {
    const cases = [
        [1, 0.5],
        [0.75, 0.27], // 131.25 words a minute
        [1.5, 0.659], // 262.5
        [2, 0.818], // 350
        [3, 1], // beyond the fastest
        [0.1, 0], // below the slowest
    ];
    for (const [speed, rate] of cases) assert.equal(speech.rateForSpeed(speed), rate, String(speed));
    assert.equal(speech.speedLabel(1.25), '1.25×');
});

test('the speak command carries the rate and the generation', () => {
    const url = new URL(speech.speakAddress(0.659, 12));
    assert.equal(url.protocol + url.host, 'qeliz:speak');
    assert.deepEqual(Object.fromEntries(url.searchParams), { rate: '0.659', gen: '12' });
});
