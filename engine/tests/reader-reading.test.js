// The reading mode's browser-free rules: when it declines a document, how a
// page's text becomes paragraphs, and its two commands.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-reading-core.js');

const items = (url) => Object.fromEntries(new URL(url).searchParams);

test('a document with too little text, in all or a page, is declined', () => {
    const cases = [
        // words, pages, reason
        [0, 1, 'too-little-text'],
        [39, 1, 'too-little-text'],
        [40, 1, ''],
        [40, 6, 'too-little-text'], // fewer than eight a page on average
        [40, 5, ''],
        [79, 10, 'too-little-text'],
        [80, 10, ''],
        [5000, 0, ''],
    ];
    for (const [words, pages, reason] of cases) assert.equal(rules.declineReason(words, pages), reason, words + '/' + pages);
    assert.equal(rules.wordCount("It's a well-known fact: 42 pages, naïve café — done."), 9);
    assert.equal(rules.wordCount('  \n '), 0);
    assert.equal(rules.wordCount(undefined), 0);
});

test('lines join into paragraphs that end at a blank line or a sentence', () => {
    const line = (str, hasEOL = true) => ({ str, hasEOL });
    assert.deepEqual(
        rules.paragraphs([
            line('The first line of a para-'),
            line('graph goes on'),
            line('and ends here.'),
            line('A heading'),
            line(''),
            line('Last words', false),
            { str: ' without an end' },
        ]),
        ['The first line of a paragraph goes on and ends here.', 'A heading', 'Last words without an end']
    );
    assert.deepEqual(rules.paragraphs([]), []);
    assert.deepEqual(rules.paragraphs(null), []);
    assert.deepEqual(rules.paragraphs([line('  '), line('')]), []);
});

test('keep awake while up, and a diagnostic when declining', () => {
    assert.equal(rules.keepAwakeAddress(true), 'qeliz://keepawake?on=1');
    assert.equal(rules.keepAwakeAddress(false), 'qeliz://keepawake?on=0');
    const declined = rules.declinedAddress('too-little-text', 12, 3);
    assert.ok(declined.startsWith('qeliz://rmdiag?'));
    assert.deepEqual(items(declined), { err: 'too-little-text', words: '12', pages: '3' });
    assert.deepEqual(items(rules.declinedAddress('a&b c', '', 2)), { err: 'a&b c', words: '', pages: '2' });
});
