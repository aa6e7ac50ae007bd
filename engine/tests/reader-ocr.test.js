// The reader's text recognition rules: commands, bar texts and where a
// recognised line is drawn on a page at any zoom and rotation.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-ocr-core.js');

test('commands carry their verb literally and the search text encoded', () => {
    assert.equal(rules.commands.scanInfo(), 'qeliz://scaninfo');
    assert.equal(rules.commands.layer(), 'qeliz://readerocrlayer');
    assert.equal(rules.commands.cancelLayer(), 'qeliz://readerocrlayer?cancel=1');
    const again = rules.commands.searchAgain('a&b #1 é');
    assert.equal(new URL(again).searchParams.get('q'), 'a&b #1 é');
    assert.ok(again.startsWith('qeliz://readerocr?q='));
    assert.equal(rules.commands.readPages(7, [4, 9]), 'qeliz://saocr?token=7&pages=4,9');
});

test('the bar names the scanned pages, shortening long lists', () => {
    const cases = [
        [{ pages: [], total: 0 }, ''],
        [null, ''],
        [{ pages: [4], total: 1 }, 'Page 4 is scanned images without text.'],
        [{ pages: [2, 3], total: 2 }, 'Pages 2 and 3 are scanned images without text.'],
        [{ pages: [1, 2, 5], total: 3 }, 'Pages 1, 2 and 5 are scanned images without text.'],
        [{ pages: [1, 2, 3, 4, 5, 6, 7, 8], total: 8 }, 'Pages 1, 2, 3, 4, 5 and 3 more are scanned images without text.'],
    ];
    for (const [info, text] of cases) assert.equal(rules.scanMessage(info), text);
    assert.equal(rules.progressMessage({ done: 0, total: 3, page: 4 }), 'Recognizing page 4 (1 of 3)\u2026');
});

test('the layer answer is told as what happened', () => {
    const cases = [
        [{ pages: [], reason: 'missing' }, 'The document is no longer where it was opened from.'],
        [{ pages: [], cancelled: true }, 'Text recognition stopped.'],
        [{ pages: [], cancelled: false }, 'No page needed text recognition.'],
        [{ pages: [{ page: 2, items: [] }], cancelled: false }, 'No text was found on the scanned pages.'],
        [{ pages: [{ page: 2, items: [{}] }], cancelled: false },
            'Recognized 1 line on 1 page. The text can now be selected and searched.'],
        [{ pages: [{ page: 2, items: [{}, {}] }, { page: 3, items: [{}] }], cancelled: false },
            'Recognized 3 lines on 2 pages. The text can now be selected and searched.'],
        [{ pages: [] }, 'No page needed text recognition.'],
    ];
    for (const [answer, text] of cases) assert.equal(rules.layerMessage(answer), text);
});

test('a line lands where the page shows it, whatever the rotation', () => {
    // A 100 x 200 point page; a line 30 x 10 points whose top left corner is
    // 10 points from the left and 20 from the top of the unrotated page.
    const view = [0, 0, 100, 200];
    const item = { str: 'x', x: 10, y: 170, width: 30, height: 10 };
    const cases = [
        [0, { left: 20, top: 40, width: 60, height: 20 }],
        // A quarter turn clockwise: the page is 200 wide, the top edge now on the right.
        [90, { left: 340, top: 20, width: 20, height: 60 }],
        [180, { left: 120, top: 340, width: 60, height: 20 }],
        [270, { left: 40, top: 120, width: 20, height: 60 }],
        [-90, { left: 40, top: 120, width: 20, height: 60 }],
    ];
    for (const [rotation, expected] of cases) {
        const box = rules.lineBox(item, view, 2, rotation);
        assert.deepEqual({ left: box.left, top: box.top, width: box.width, height: box.height }, expected, 'rotation ' + rotation);
    }
    // A page whose box does not start at the origin.
    const shifted = rules.lineBox({ x: 60, y: 250, width: 10, height: 5 }, [50, 50, 150, 300], 1, 0);
    assert.deepEqual([shifted.left, shifted.top], [10, 45]);
});
