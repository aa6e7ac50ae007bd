// Sign runs as pages see them: the command over chosen files, and the run
// bar read from the reader's address.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/signrun-core.js');

test('a run takes the chosen documents in order, with their paths intact', () => {
    const chosen = ['/f/B & c.PDF', '/f/photo.png', '/f/letter.docx', '/f/odd.xyz', '/f/notes', '/f/a%20b.pdf'];
    const docs = core.signable(chosen);
    assert.deepEqual(docs, ['/f/B & c.PDF', '/f/letter.docx', '/f/a%20b.pdf']);
    const url = new URL(core.runAddress(docs));
    assert.equal(url.protocol + '//' + url.host, 'qeliz://signrun');
    assert.deepEqual(JSON.parse(url.searchParams.get('paths')), docs);
    assert.deepEqual(JSON.parse(new URL(core.runAddress()).searchParams.get('paths')), []);
});

test('the run bar reads the place the application gives', () => {
    const cases = [
        ['?pdf=%2Fa.pdf', null],
        ['?run=1%2F1', null],
        ['?run=0%2F3', null],
        ['?run=4%2F3', null],
        ['?run=2of3', null],
        ['?run=1%2F3&runname=A+%26+B.pdf&samecopies=2', { index: 0, total: 3, name: 'A & B.pdf', same: 2, replay: false }],
        ['?run=3%2F3&runname=c.pdf&replay=1', { index: 2, total: 3, name: 'c.pdf', same: 0, replay: true }],
        ['?run=2%2F5&samecopies=-1', { index: 1, total: 5, name: '', same: 0, replay: false }],
    ];
    for (const [search, want] of cases) assert.deepEqual(core.runContext(search), want, search);
});

test('the steps lead only where the run goes on, and never during a replay', () => {
    assert.deepEqual(core.barState(null), { visible: false });
    const first = core.barState({ index: 0, total: 3, name: 'a.pdf', same: 2, replay: false });
    assert.equal(first.label, '1 of 3');
    assert.equal(first.title, 'Signing a.pdf: document 1 of 3 (2 later documents are copies of this form)');
    assert.equal(first.canPrev, false);
    assert.equal(first.canNext, true);
    const last = core.barState({ index: 2, total: 3, name: 'c.pdf', same: 0, replay: false });
    assert.deepEqual([last.canPrev, last.canNext, last.title], [true, false, 'Signing c.pdf: document 3 of 3']);
    const one = core.barState({ index: 1, total: 3, name: 'b.pdf', same: 1, replay: false });
    assert.match(one.title, /\(1 later document is a copy of this form\)$/);
    const replay = core.barState({ index: 1, total: 3, name: 'b.pdf', same: 0, replay: true });
    assert.deepEqual([replay.canPrev, replay.canNext], [false, false]);
    assert.equal(core.NEXT, 'qeliz://signrunnext');
    assert.equal(core.PREV, 'qeliz://signrunprev');
});
