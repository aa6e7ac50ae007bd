// The file tools' browser-free rules: the command each sends and the words
// for its progress and end.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/toolop-core.js');

test('the command carries the operation and the paths as one JSON list, whatever they hold', () => {
    const paths = ['/home/u/A&B #1 +x%.pdf', '/d/été.PDF'];
    const url = core.toolOpAddress('merge', paths);
    assert.ok(url.startsWith('qeliz://toolop?op=merge&paths='), url);
    const items = Object.fromEntries(new URL(url).searchParams);
    assert.equal(items.op, 'merge');
    assert.deepEqual(JSON.parse(items.paths), paths);
    assert.deepEqual(JSON.parse(new URL(core.toolOpAddress('split')).searchParams.get('paths')), []);
});

test('progress names the file and counts from one; the end is bad only when nothing was made', () => {
    const cases = [
        [{ op: 'compress', done: 1, total: 3, name: 'b.pdf' }, 'Compressing b.pdf (2 of 3)\u2026'],
        [{ op: 'split', done: 0, total: 1, name: 'a.pdf' }, 'Splitting a.pdf\u2026'],
        [{ op: 'odd', done: 7, total: 2, name: 'x' }, 'Working on x (2 of 2)\u2026'],
        [null, 'Working on \u2026'],
    ];
    for (const [progress, text] of cases) assert.equal(core.progressText(progress), text);
    assert.deepEqual(core.doneNote({ op: 'split', made: 1, skipped: 0, msg: 'Made 1 file split into pages.' }),
        { text: 'Made 1 file split into pages.', bad: false });
    assert.deepEqual(core.doneNote({ made: 0, msg: 'Select PDF files first.' }), { text: 'Select PDF files first.', bad: true });
});

test('every document tool is a file tool with a label', () => {
    for (const op of core.DOCUMENT_TOOLS) assert.ok(core.tool(op) && core.tool(op).label, op);
    assert.equal(new Set(core.FILE_TOOLS.map((t) => t.op)).size, 6);
});
