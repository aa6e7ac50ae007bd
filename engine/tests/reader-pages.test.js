// The page operations' browser-free rules: the commands the thumbnail and
// Pages menus send, the order after a drag, and where a rail drop lands.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-pages-core.js');

// The query items of a command address, as the application reads them.
function itemsOf(url) {
    assert.ok(url.startsWith('qeliz://pageop?'), url);
    return Object.fromEntries(new URL(url).searchParams);
}
const commandOf = (verb, path = '/d/a.pdf') => itemsOf(rules.pageOpAddress(verb.op, path, verb.items));
const verb = (list, id) => list.find((v) => v.id === id);

test('a path with address characters survives whole, number lists stay readable', () => {
    const url = rules.pageOpAddress('rotate', '/home/u/A&B #1 +x%.pdf', [['pages', [2, 5]], ['deg', -90]]);
    assert.equal(url, 'qeliz://pageop?op=rotate&path=%2Fhome%2Fu%2FA%26B%20%231%20%2Bx%25.pdf&pages=2,5&deg=-90');
    assert.deepEqual(itemsOf(url), { op: 'rotate', path: '/home/u/A&B #1 +x%.pdf', pages: '2,5', deg: '-90' });
});

test('thumbnail verbs act on the page, or on the selection that holds it', () => {
    const cases = [
        // page, count, selection, verb, expected items
        [2, 4, [], 'rotateright', { op: 'rotate', pages: '2', deg: '90' }],
        [2, 4, [2], 'rotateleft', { op: 'rotate', pages: '2', deg: '-90' }],
        [3, 4, [3, 1], 'rotateright', { op: 'rotate', pages: '1,3', deg: '90' }],
        [4, 4, [1, 3], 'delete', { op: 'delete', pages: '4' }], // outside the selection: the page alone
        [3, 4, [1, 3], 'delete', { op: 'delete', pages: '1,3' }],
        [3, 4, [1, 3], 'duplicate', { op: 'duplicate', pages: '3' }], // one page is duplicated
        [3, 4, [], 'blankbefore', { op: 'insertblank', at: '2' }],
        [3, 4, [], 'blankafter', { op: 'insertblank', at: '3' }],
        [1, 4, [], 'insertfile', { op: 'insertfile', at: '0' }],
        [2, 4, [2, 4], 'extract', { op: 'extract', pages: '2,4' }],
        [2, 4, [], 'toimages', { op: 'toimages', pages: '2' }],
        [2, 4, [1, 2], 'splitat', { op: 'splitat', after: '2' }],
    ];
    for (const [page, count, selection, id, want] of cases) {
        const v = verb(rules.thumbnailVerbs(page, count, selection), id);
        assert.ok(!v.disabled, id);
        assert.deepEqual(commandOf(v), { path: '/d/a.pdf', ...want }, `${id} on page ${page} with [${selection}]`);
    }
});

test('verbs that cannot apply are offered disabled', () => {
    assert.equal(verb(rules.thumbnailVerbs(4, 4, []), 'splitat').disabled, true, 'no cut after the last page');
    assert.equal(verb(rules.thumbnailVerbs(1, 1, []), 'delete').disabled, true, 'the only page');
    assert.equal(verb(rules.thumbnailVerbs(2, 3, [1, 2, 3]), 'delete').disabled, true, 'every page');
    assert.equal(verb(rules.thumbnailVerbs(2, 3, [1, 2]), 'delete').disabled, false);
    assert.equal(verb(rules.documentVerbs(1, 1, []), 'split').disabled, true);
});

test('the Pages menu: whole-document verbs, extract of the selection or the current page', () => {
    const list = rules.documentVerbs(3, 10, []);
    assert.deepEqual(commandOf(verb(list, 'split')), { op: 'split', path: '/d/a.pdf' });
    assert.deepEqual(commandOf(verb(list, 'merge')), { op: 'merge', path: '/d/a.pdf' });
    assert.deepEqual(commandOf(verb(list, 'toimages')), { op: 'toimages', path: '/d/a.pdf' });
    assert.deepEqual(commandOf(verb(list, 'insertfile')), { op: 'insertfile', path: '/d/a.pdf', at: '2' });
    assert.deepEqual(commandOf(verb(list, 'extract')), { op: 'extract', path: '/d/a.pdf', pages: '3' });
    assert.equal(verb(list, 'extract').label, 'Extract page 3\u2026');
    const chosen = verb(rules.documentVerbs(3, 10, [7, 5]), 'extract');
    assert.deepEqual(commandOf(chosen).pages, '5,7');
    assert.equal(chosen.label, 'Extract 2 pages\u2026');
});

test('a drag moves one page by reorder, several by the complete order', () => {
    const cases = [
        // count, dragged page, selection, slot, command or null
        [4, 4, [], 0, { op: 'reorder', from: '3', to: '0' }],
        [4, 1, [], 4, { op: 'reorder', from: '0', to: '3' }],
        [4, 1, [], 2, { op: 'reorder', from: '0', to: '1' }],
        [4, 2, [], 1, null], // dropped where it is
        [4, 2, [], 2, null], // just below itself: still where it is
        [4, 4, [1, 2], 0, { op: 'reorder', from: '3', to: '0' }], // not part of the selection
        [4, 3, [2, 4], 0, { op: 'reorder', from: '2', to: '0' }],
        [4, 4, [2, 4], 0, { op: 'reorderfull', order: '1,3,0,2' }],
        [5, 1, [1, 3], 5, { op: 'reorderfull', order: '1,3,4,0,2' }],
        [5, 2, [2, 4], 3, { op: 'reorderfull', order: '0,2,1,3,4' }],
        [4, 2, [2, 3], 1, null], // the run dropped before itself
        [4, 2, [2, 3], 3, null], // or just after its first page
    ];
    for (const [count, dragged, selection, slot, want] of cases) {
        const cmd = rules.moveCommand(count, dragged, selection, slot);
        const got = cmd && commandOf(cmd);
        if (got) delete got.path;
        assert.deepEqual(got, want, `page ${dragged} of ${count} with [${selection}] to slot ${slot}`);
    }
});

test('Alt+Up and Alt+Down move the page, or the chosen pages, one place', () => {
    const cases = [
        // count, page, selection, delta, command or null
        [4, 2, [], -1, { op: 'reorder', from: '1', to: '0' }],
        [4, 2, [], 1, { op: 'reorder', from: '1', to: '2' }],
        [4, 1, [], -1, null],
        [4, 4, [], 1, null],
        [5, 3, [2, 3], -1, { op: 'reorderfull', order: '1,2,0,3,4' }],
        [5, 3, [2, 3], 1, { op: 'reorderfull', order: '0,3,1,2,4' }],
        [5, 5, [2, 3], -1, { op: 'reorder', from: '4', to: '3' }], // outside the selection
        [5, 3, [1, 3], -1, null], // the first chosen page is already first
    ];
    for (const [count, page, selection, delta, want] of cases) {
        const cmd = rules.stepCommand(count, page, selection, delta);
        const got = cmd && commandOf(cmd);
        if (got) delete got.path;
        assert.deepEqual(got, want, `page ${page} of ${count} with [${selection}] by ${delta}`);
    }
});

test('the new order keeps every page once', () => {
    for (let slot = 0; slot <= 6; slot++) {
        const order = rules.newOrder(6, [4, 1, 5], slot);
        assert.deepEqual([...order].sort(), [0, 1, 2, 3, 4, 5]);
        assert.deepEqual(order.filter((i) => [1, 4, 5].includes(i)), [1, 4, 5], 'moved pages keep their order');
    }
});

test('a drop lands before the first thumbnail whose middle is below it', () => {
    const rail = { left: 0, top: 0, right: 220, bottom: 900 };
    // Four thumbnails of 200 px with 10 px between, the list scrolled up by 50:
    // their middles at 50, 260, 470 and 680.
    const thumbs = [0, 1, 2, 3].map((i) => ({ top: i * 210 - 50, bottom: i * 210 + 150 }));
    const cases = [
        [110, 5, { over: true, at: 0 }], // upper half of the first
        [110, 300, { over: true, at: 2 }], // lower half of the second
        [110, 155, { over: true, at: 1 }], // between first and second
        [110, 470, { over: true, at: 3 }], // the very middle of the third counts as below
        [110, 700, { over: true, at: 4 }], // below the middle of the last
        [110, 899, { over: true, at: 4 }], // the empty rail under the last
        [219, 5, { over: true, at: 0 }],
        [220, 5, { over: false, at: 0 }], // just right of the rail
        [500, 300, { over: false, at: 0 }],
        [110, 900, { over: false, at: 0 }], // the status bar below
    ];
    for (const [x, y, want] of cases) assert.deepEqual(rules.railDropIndex(x, y, rail, thumbs), want, `${x},${y}`);
    assert.deepEqual(rules.railDropIndex(10, 10, null, thumbs), { over: false, at: 0 }, 'rail hidden');
    assert.deepEqual(rules.railDropIndex(10, 10, rail, []), { over: true, at: 0 }, 'no thumbnails yet');
});

test('Control toggles, Shift takes a run from the anchor, a plain click takes one page', () => {
    let s = rules.clickSelection([], 0, 2, 'only');
    assert.deepEqual(s, { selection: [2], anchor: 2 });
    s = rules.clickSelection(s.selection, s.anchor, 4, 'toggle');
    assert.deepEqual(s, { selection: [2, 4], anchor: 4 });
    s = rules.clickSelection(s.selection, s.anchor, 2, 'toggle');
    assert.deepEqual(s, { selection: [4], anchor: 2 });
    s = rules.clickSelection(s.selection, s.anchor, 5, 'extend');
    assert.deepEqual(s, { selection: [2, 3, 4, 5], anchor: 2 });
    s = rules.clickSelection(s.selection, s.anchor, 1, 'extend');
    assert.deepEqual(s, { selection: [1, 2], anchor: 2 }, 'a run from the same anchor replaces the last');
    assert.deepEqual(rules.clickSelection([3], 0, 5, 'extend'), { selection: [5], anchor: 5 }, 'no anchor yet');
});
