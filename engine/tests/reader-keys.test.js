// The page keys the reader moves the document with when the focus has
// nowhere to send them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-keys-core.js');

const key = (k, mods = {}) => ({ key: k, ...mods });

test('which keys the view takes, by where the focus is', () => {
    const cases = [
        // key, modifiers, focus, taken
        ['End', {}, 'none', true],
        ['Home', {}, 'none', true],
        ['PageUp', {}, 'none', true],
        ['PageDown', {}, 'none', true],
        ['ArrowDown', {}, 'none', true],
        [' ', {}, 'none', true],
        [' ', { shiftKey: true }, 'none', true],
        ['ArrowUp', { shiftKey: true }, 'none', false],
        ['End', { ctrlKey: true }, 'none', false],
        ['Home', { altKey: true }, 'none', false],
        ['a', {}, 'none', false],
        ['Home', {}, 'button', true],
        ['PageDown', {}, 'button', true],
        ['ArrowDown', {}, 'button', false],
        [' ', {}, 'button', false],
        ['End', { shiftKey: true }, 'button', false],
        ['End', {}, 'held', false],
        ['PageUp', {}, 'held', false],
    ];
    for (const [k, mods, focus, taken] of cases) {
        assert.equal(rules.isPageKey(key(k, mods), focus), taken, `${JSON.stringify(k)} ${JSON.stringify(mods)} ${focus}`);
    }
    assert.equal(rules.isPageKey(null, 'none'), false);
});

test('each key moves the view within what it holds', () => {
    const view = { top: 3000, height: 800, scrollHeight: 10000 };
    const page = 760; // the screen less a line's strip
    assert.equal(rules.scrollTarget('Home', false, view), 0);
    assert.equal(rules.scrollTarget('End', false, view), 9200);
    assert.equal(rules.scrollTarget('PageDown', false, view), 3000 + page);
    assert.equal(rules.scrollTarget('PageUp', false, view), 3000 - page);
    assert.equal(rules.scrollTarget(' ', false, view), 3000 + page);
    assert.equal(rules.scrollTarget(' ', true, view), 3000 - page);
    assert.equal(rules.scrollTarget('ArrowDown', false, view), 3000 + rules.LINE_STEP);
    assert.equal(rules.scrollTarget('ArrowUp', false, view), 3000 - rules.LINE_STEP);
    assert.equal(rules.scrollTarget('Tab', false, view), null);
});

test('the ends hold, and odd measures stay in range', () => {
    assert.equal(rules.scrollTarget('PageUp', false, { top: 100, height: 800, scrollHeight: 5000 }), 0);
    assert.equal(rules.scrollTarget('PageDown', false, { top: 4100, height: 800, scrollHeight: 5000 }), 4200);
    // A view scrolled past its end (content shrank after a zoom) steps back from the end.
    assert.equal(rules.scrollTarget('PageUp', false, { top: 9000, height: 800, scrollHeight: 5000 }), 4200 - 760);
    // Content shorter than the view: nowhere to go.
    assert.equal(rules.scrollTarget('End', false, { top: 0, height: 800, scrollHeight: 300 }), 0);
    // A tiny view still moves a line per page step.
    assert.equal(rules.scrollTarget('PageDown', false, { top: 0, height: 10, scrollHeight: 500 }), rules.LINE_STEP);
    assert.equal(rules.scrollTarget('End', false, {}), 0);
});
