// The organize page's browser-free rules: what it shows of the folder, a
// plan, the apply and the undo, and the approved plan it hands over.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const org = require('../vendor/pdfjs/organize-core.js');

test('the folder view lists documents and refuses a folder that could not be opened', () => {
    const ok = org.initView({ folder: '/p/Inbox', name: 'Inbox', ver: '1.0', files: ['A.docx', 'b.pdf', 7] });
    assert.deepEqual([ok.files, ok.summary, ok.canPlan], [['A.docx', 'b.pdf'], '2 documents in this folder.', true]);
    const one = org.initView({ folder: '/p', name: 'p', files: ['a.pdf'] });
    assert.equal(one.summary, '1 document in this folder.');
    const empty = org.initView({ folder: '/p', name: 'p', files: [] });
    assert.equal(empty.canPlan, false);
    const missing = org.initView({ folder: '/gone', ver: '', err: 'That folder could not be opened.' });
    assert.deepEqual([missing.canPlan, missing.problem], [false, 'That folder could not be opened.']);
});

test('a plan previews its moves, an empty one says so, and errors come through', () => {
    const planned = org.planView({
        plan: { folder: '/p', moves: [{ from: 'a.pdf', to: 'Invoices/a.pdf' }, { from: 'b.pdf' }, null] },
        files: 12,
        model: false,
    });
    assert.deepEqual(planned.moves, [{ from: 'a.pdf', to: 'Invoices/a.pdf' }]);
    assert.equal(planned.summary, '1 document of 12 would move or be renamed.');
    assert.match(org.planView({ plan: { folder: '/p', moves: [] }, files: 3 }).summary, /nothing to change/);
    assert.equal(org.planView({ error: 'That folder could not be opened.' }).error, 'That folder could not be opened.');
    assert.match(org.planView({ plan: { moves: [] } }).error, /no plan/);
    assert.match(org.planView(null).error, /Nothing was changed/);
});

test('only the checked moves are approved, with the folder of the plan', () => {
    const moves = [{ from: 'a.pdf', to: 'A/a.pdf', extra: 1 }, { from: 'b.pdf', to: 'B/b.pdf' }, { from: 'c.pdf', to: 'C/c.pdf' }];
    const approved = org.approvedPlan('/p', moves, [true, false, true]);
    assert.equal(approved.count, 2);
    assert.deepEqual(JSON.parse(approved.text), { folder: '/p', moves: [{ from: 'a.pdf', to: 'A/a.pdf' }, { from: 'c.pdf', to: 'C/c.pdf' }] });
    assert.equal(org.approvedPlan('/p', moves, [false, false, false]).count, 0);
});

test('apply and undo answers become headlines, the manifest kept for undo', () => {
    assert.deepEqual(org.appliedView({ ok: true, moved: 3, manifest: '/log/organize-1.json' }), {
        error: '',
        headline: 'Moved 3 files.',
        manifest: '/log/organize-1.json',
    });
    assert.equal(org.appliedView({ ok: true, moved: 1, manifest: '/m' }).headline, 'Moved 1 file.');
    assert.equal(org.appliedView({ error: 'Nothing was changed.' }).error, 'Nothing was changed.');
    assert.match(org.appliedView({}).error, /Nothing was changed/);
    assert.equal(org.undoneView({ ok: true, restored: 2 }).headline, 'Put back 2 files. The folder is as it was.');
    assert.equal(org.undoneView({ error: 'That is not a record.' }).error, 'That is not a record.');
});

test('progress is a share of done over total, text alone without a total', () => {
    assert.deepEqual(org.progressView('Reading 3/12 a.pdf', 3, 12), { text: 'Reading 3/12 a.pdf', value: 0.25 });
    assert.deepEqual(org.progressView('Moving a.pdf 1/3', 0, 0), { text: 'Moving a.pdf 1/3', value: 0 });
    assert.equal(org.progressView('x', 20, 12).value, 1);
});
