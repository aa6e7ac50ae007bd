// The draft timeline page's browser-free rules.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const timeline = require('../vendor/pdfjs/drafttimeline-core.js');

test('neighbour keys follow the shown order', () => {
    assert.deepEqual(timeline.neighbourKeys([2, 0, 1]), ['2>0', '0>1']);
    assert.deepEqual(timeline.neighbourKeys([0]), []);
    assert.deepEqual(timeline.neighbourKeys([]), []);
});

test('a redline reads its totals and keeps only real changes', () => {
    const shown = timeline.describeRedline({
        added: 3,
        removed: 1,
        similarity: 0.875,
        changes: [
            { op: 'replace', a: 'old', b: 'new words here' },
            { op: 'equal', a: '', b: '' },
            { op: 'insert', a: '', b: '<b>tag</b>' },
        ],
    });
    assert.equal(shown.stats, '+3 words, \u22121 words, 88% alike');
    assert.deepEqual(shown.changes, [
        { removed: 'old', added: 'new words here' },
        { removed: '', added: '<b>tag</b>' },
    ]);
    assert.deepEqual(timeline.describeRedline(null), { stats: '+0 words, \u22120 words', changes: [] });
});
