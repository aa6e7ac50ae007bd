// The forms and print rules of the reader that need no browser.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-forms-core.js');

test('the status bar counts fields and shows only for a form with fillable fields', () => {
    assert.equal(rules.fieldsLabel(1), '1 field');
    assert.equal(rules.fieldsLabel(0), '0 fields');
    assert.equal(rules.fieldsLabel(12), '12 fields');
    assert.equal(rules.showsForm({ ok: true, isForm: true, count: 3 }), true);
    for (const summary of [
        { ok: false },
        { ok: true, isForm: false, count: 0 },
        { ok: true, isForm: 'true', count: 2 },
        null,
        undefined,
    ]) {
        assert.equal(rules.showsForm(summary), false, JSON.stringify(summary));
    }
});

test('the fill command names the document whole, whatever its characters', () => {
    const path = '/home/u/Tax & Forms/#1 50%+.pdf';
    const url = rules.fillFormAddress(path);
    assert.ok(url.startsWith('qeliz://fillform?'));
    assert.equal(new URL(url).searchParams.get('path'), path);
});

test('document bytes go out as standard base64, large ones too', () => {
    for (const size of [0, 1, 2, 3, 100000 + 7]) {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 0xff;
        assert.equal(rules.bytesToBase64(bytes), Buffer.from(bytes).toString('base64'), String(size));
    }
});

test('a signed field is marked on its own page only, in the page view\'s space', () => {
    // A page 600 high drawn at scale 2 with the origin turned to the top left.
    const toViewport = ([x0, y0, x1, y1]) => [x0 * 2, (600 - y0) * 2, x1 * 2, (600 - y1) * 2];
    const rect = { page: 2, x0: 100, y0: 500, x1: 250, y1: 540 };
    assert.deepEqual(rules.signedMarkBox(rect, 2, toViewport), { left: 200, top: 120, width: 300, height: 80 });
    assert.equal(rules.signedMarkBox(rect, 1, toViewport), null);
    assert.equal(rules.signedMarkBox({ ...rect, y1: 500 }, 2, toViewport), null);
});

test('Ctrl+P prints; other chords do not', () => {
    assert.equal(rules.isPrintKey({ key: 'p', ctrlKey: true }), true);
    assert.equal(rules.isPrintKey({ key: 'P', ctrlKey: true, shiftKey: true }), true);
    assert.equal(rules.isPrintKey({ key: 'p', ctrlKey: false }), false);
    assert.equal(rules.isPrintKey({ key: 'p', ctrlKey: true, altKey: true }), false);
    assert.equal(rules.isPrintKey({ key: 'o', ctrlKey: true }), false);
});

test('the typed values are one text, whatever their order, without the annotation editors', () => {
    assert.equal(rules.formEntriesState([]), '');
    assert.equal(rules.formEntriesState(undefined), '');
    assert.equal(rules.formEntriesState(new Map([['pdfjs_internal_editor_0', { annotationType: 15 }]])), '');
    const one = rules.formEntriesState(new Map([['12R', { value: 'Ada' }], ['9R', { value: true }]]));
    const other = rules.formEntriesState([['9R', { value: true }], ['pdfjs_internal_editor_3', {}], ['12R', { value: 'Ada' }]]);
    assert.notEqual(one, '');
    assert.equal(one, other);
    assert.notEqual(rules.formEntriesState([['12R', { value: 'Adam' }], ['9R', { value: true }]]), one);
});

test('what is kept beside the document: the editors\' work, never typed values', () => {
    const bitmap = { kind: 'bitmap' };
    const whole = {
        map: new Map([
            ['12R', { value: 'typed' }],
            ['pdfjs_internal_editor_0', { annotationType: 15, paths: [1, 2] }],
            ['pdfjs_internal_editor_1', { annotationType: 13, bitmap }],
            ['30R', { value: true }],
        ]),
        hash: 'all',
        transfer: [bitmap],
    };
    const kept = rules.editorsOnly(whole, 'EMPTY');
    assert.deepEqual([...kept.map.keys()], ['pdfjs_internal_editor_0', 'pdfjs_internal_editor_1']);
    assert.deepEqual(kept.transfer, [bitmap]);
    assert.equal(kept.hash, rules.editorsState(whole.map));
    // Only typed values, or nothing: nothing to keep.
    assert.equal(rules.editorsOnly({ map: new Map([['12R', { value: 'x' }]]) }, 'EMPTY'), 'EMPTY');
    assert.equal(rules.editorsOnly({ map: null }, 'EMPTY'), 'EMPTY');
    assert.equal(rules.editorsOnly(undefined, null), null);
});

test('the editors\' state changes with a drawing, not with typing', () => {
    const drawn = new Map([['pdfjs_internal_editor_0', { paths: [1, 2] }], ['12R', { value: 'a' }]]);
    const typed = new Map([['pdfjs_internal_editor_0', { paths: [1, 2] }], ['12R', { value: 'ab' }]]);
    const redrawn = new Map([['pdfjs_internal_editor_0', { paths: [1, 3] }], ['12R', { value: 'a' }]]);
    assert.equal(rules.editorsState(drawn), rules.editorsState(typed));
    assert.notEqual(rules.editorsState(drawn), rules.editorsState(redrawn));
    assert.equal(rules.editorsState(new Map([['12R', { value: 'a' }]])), '');
    assert.equal(rules.editorsState(null), '');
});
