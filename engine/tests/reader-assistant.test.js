// The reader assistant's rules: which pages go with a question, the page
// blocks, citations as page links, and its requests.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-assistant-core.js');

test('pages that share the question words go first, within the budget, in page order', () => {
    const texts = ['The lease runs two years.', '', 'Rent is due on the first of each month.', 'Parking is free.'];
    assert.deepEqual(rules.choosePages(texts, 'When is rent due?', 10000), [1, 3, 4]);
    // A small budget keeps the best page (and never drops to nothing).
    assert.deepEqual(rules.choosePages(texts, 'When is rent due?', 45), [3]);
    assert.deepEqual(rules.choosePages(['x'.repeat(50000)], 'anything', 100), [1]);
    assert.deepEqual(rules.choosePages(['', '  '], 'q'), []);
});

test('the envelope carries page numbers and the question', () => {
    const prompt = rules.envelope(['one', 'two', 'three'], [1, 3], '  Why? ');
    assert.equal(prompt, '<document>\n<page n="1">\none\n</page>\n<page n="3">\nthree\n</page>\n</document>\n\nWhy?');
});

test('citations become page links', () => {
    assert.deepEqual(rules.answerPieces('Two years [p. 1]. Rent [pp. 3-4], parking [p.12].'), [
        { text: 'Two years ' },
        { text: '[p. 1]', page: 1 },
        { text: '. Rent ' },
        { text: '[pp. 3-4]', page: 3 },
        { text: ', parking ' },
        { text: '[p.12]', page: 12 },
        { text: '.' },
    ]);
    assert.deepEqual(rules.answerPieces('No pages.'), [{ text: 'No pages.' }]);
});

test('scanned pages, languages and requests', () => {
    assert.deepEqual(rules.scannedPages(['Plenty of text on this page here.', ' \n ', 'p. 3']), [2, 3]);
    assert.equal(rules.targetLanguage('de-AT'), 'de');
    assert.equal(rules.targetLanguage(''), 'en');
    assert.deepEqual(rules.messages.ask(4, 'P'), { action: 'ask', id: '4', prompt: 'P', maxTokens: 700 });
    assert.deepEqual(rules.messages.translate(5, 'Hallo', 'en'), { action: 'translate', id: '5', text: 'Hallo', from: 'auto', to: 'en' });
    assert.equal(rules.commands.readPages('as1', [2, 5]), 'qeliz://saocr?token=as1&pages=2,5');
    assert.equal(new URL(rules.commands.askFolder('/a b/&c')).searchParams.get('path'), '/a b/&c');
});
