// The folder grid's rules without a browser: widths, sort orders, turns of a
// picture and the slideshow's steps.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/grid-page-core.js');

test('a width is kept within its bounds and anything unreadable is the standard one', () => {
    const cases = [['200', 200], [200, 200], ['380', 380], ['400', 380], [119, 120], ['-5', 120],
        ['', 180], ['wide', 180], [NaN, 180], [null, 180], ['250.6', 251], ['190px', 190]];
    for (const [given, want] of cases) assert.equal(core.width(given), want, 'width(' + given + ')');
});

test('each sort orders as a person expects and ties always go by name', () => {
    const items = [
        { path: '/d/b10.pdf', name: 'b10.pdf', date: 300, size: 10, kind: 'pdf' },
        { path: '/d/B2.docx', name: 'B2.docx', date: 100, size: 500, kind: 'docx' },
        { path: '/d/a.pdf', name: 'a.pdf', date: 300, size: 500, kind: 'pdf' },
        { path: '/d/c.png', name: 'c.png', date: 'x', size: undefined, kind: 'png' },
    ];
    const names = (key) => core.sorted(items, key).map((i) => i.name);
    assert.deepEqual(names('name'), ['a.pdf', 'B2.docx', 'b10.pdf', 'c.png'], 'numbers as numbers, case aside');
    assert.deepEqual(names('date'), ['a.pdf', 'b10.pdf', 'B2.docx', 'c.png'], 'newest first, unreadable last');
    assert.deepEqual(names('size'), ['a.pdf', 'B2.docx', 'b10.pdf', 'c.png'], 'largest first');
    assert.deepEqual(names('type'), ['B2.docx', 'a.pdf', 'b10.pdf', 'c.png']);
    // Any other key sorts by name; the list given is left as it was.
    assert.deepEqual(names('colour'), names('name'));
    assert.equal(core.sortKey(undefined), 'name');
    assert.equal(items[0].name, 'b10.pdf');
});

test('turns are quarter turns that go round, and a turned picture fits its box', () => {
    assert.equal(core.turn(0, 90), 90);
    assert.equal(core.turn(270, 90), 0);
    assert.equal(core.turn(0, -90), 270);
    assert.equal(core.turn(90, 450), 180);
    // 200 × 100 in a 200 × 150 box, on its side: 100 wide, 200 tall, so it shrinks to 150 tall.
    assert.equal(core.fitScale(90, 200, 150, 200, 100), 0.75);
    assert.equal(core.fitScale(180, 200, 150, 200, 100), 1, 'a half turn keeps the shape');
    assert.equal(core.fitScale(270, 400, 400, 100, 50), 1, 'never enlarged');
    assert.equal(core.fitScale(90, 200, 150, 0, 0), 1, 'a picture not laid out yet');
});

test('the slideshow goes round both ways and says where it is', () => {
    assert.equal(core.step(2, 1, 3), 0);
    assert.equal(core.step(0, -1, 3), 2);
    assert.equal(core.step(1, 1, 3), 2);
    assert.equal(core.step(0, 1, 0), -1, 'nothing to show');
    assert.equal(core.position(2, 12), '3 of 12');
});
