// The Links tab's rules: commands, the endpoint of a selected passage, the
// rows of this document's links and the link to follow.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-links-core.js');

test('commands carry their verb literally and their items encoded', () => {
    assert.equal(rules.commands.start(), 'qeliz://linkstart');
    assert.equal(rules.commands.finish(), 'qeliz://linkfinish');
    assert.equal(rules.commands.cancel(), 'qeliz://linkcancel');
    assert.equal(rules.commands.links(), 'qeliz://links');
    assert.equal(rules.commands.jump(), 'qeliz://linkjump');
    const note = new URL(rules.commands.note('a&b', "l'avis & 100% #1"));
    assert.equal(note.searchParams.get('id'), 'a&b');
    assert.equal(note.searchParams.get('note'), "l'avis & 100% #1");
    assert.equal(new URL(rules.commands.openPair('x y')).searchParams.get('id'), 'x y');
    assert.equal(new URL(rules.commands.remove('x#1')).searchParams.get('id'), 'x#1');
});

test('an endpoint needs a passage and a page; its text is one line', () => {
    assert.deepEqual(JSON.parse(rules.endpoint('/d/a.pdf', 7, '  Term\n of\tthe  deal ')), {
        path: '/d/a.pdf',
        page: 7,
        text: 'Term of the deal',
    });
    for (const [page, text] of [[7, ''], [7, ' \n '], [0, 'x'], [null, 'x'], [2.5, 'x']])
        assert.equal(rules.endpoint('/d/a.pdf', page, text), '', JSON.stringify([page, text]));
    assert.equal(JSON.parse(rules.endpoint('/d/a.pdf', 1, 'x'.repeat(5000))).text.length, rules.PASSAGE_MAX);
});

test('rows keep the links of this document, here end first', () => {
    const self = '/d/contract.pdf';
    const rows = rules.rows({
        self,
        links: [
            { id: '1', a: { path: self, page: 7, text: 'Term' }, b: { path: '/d/annex.pdf', page: 2, text: 'T' }, note: 'n' },
            { id: '2', a: { path: '/d/annex.pdf', page: 3 }, b: { path: self, page: '4' } },
            { id: '3', a: { path: '/d/other.pdf' }, b: { path: '/d/annex.pdf' } },
            { id: '4', a: { path: self, page: 1 }, b: { path: self, page: 9 } },
            { a: { path: self } },
            null,
            { id: '5', a: 'x', b: { path: self + '.bak' } },
        ],
    });
    assert.deepEqual(rows.map((r) => r.id), ['1', '2', '4']);
    assert.deepEqual([rows[0].here.side, rows[0].other.side, rows[0].other.name, rows[0].note], ['a', 'b', 'annex.pdf', 'n']);
    assert.deepEqual([rows[1].here.side, rows[1].here.page, rows[1].other.page], ['b', null, 3]);
    assert.deepEqual([rows[2].here.page, rows[2].other.page], [1, 9]);
    assert.deepEqual(rules.rows({ self: '', links: [{ id: 'e', a: { path: '' } }] }), []);
    assert.deepEqual(rules.rows(null), []);
});

test('following a row names the other end; focus finds the page here', () => {
    const self = '/d/contract.pdf';
    const rows = rules.rows({
        self,
        links: [
            { id: '1', a: { path: self, page: 7 }, b: { path: '/d/annex.pdf', page: 2 } },
            { id: '2', a: { path: self, page: 1 }, b: { path: '', page: 2 } },
            { id: '3', a: { path: '/d/annex.pdf', page: 5 }, b: { path: self, page: 4 } },
        ],
    });
    assert.deepEqual(JSON.parse(rules.jumpFor(rows[0])), { path: '/d/annex.pdf', page: 2, id: '1', end: 'b' });
    assert.equal(rules.jumpFor(rows[1]), '', 'an end without a document cannot be followed');
    assert.equal(rules.focusPage(rows, self, '1', 'a'), 7);
    assert.equal(rules.focusPage(rows, self, '3', 'b'), 4);
    assert.equal(rules.focusPage(rows, self, '3', 'a'), null, 'the other document\u2019s end');
    assert.equal(rules.focusPage(rows, self, 'nope', 'a'), null);
});
