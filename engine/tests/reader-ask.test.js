// The Ask panel's rules: the commands it sends, matching replies to
// requests, and what each page-command reply shows.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-ask-core.js');

test('an ask carries every request item, the text and path encoded', () => {
    const a = new URL(
        rules.commands.ask({
            seq: '7', path: '/d/a&b #1.pdf', text: 'delete pages 3 to 5 & more',
            pageCount: 12, current: 4, selection: [2, 5], pdf: true,
        })
    );
    assert.equal(a.protocol + a.host, 'qeliz:pagecmd');
    const q = Object.fromEntries(a.searchParams);
    assert.deepEqual(q, {
        op: 'ask', seq: '7', path: '/d/a&b #1.pdf', text: 'delete pages 3 to 5 & more',
        n: '12', cur: '4', sel: '2,5', pdf: '1',
    });
    // Not a PDF: no "pdf" item at all, so the text goes to the assistant.
    const b = new URL(rules.commands.ask({ seq: '8', path: '/d/x.docx', text: 'hi', pageCount: 0 }));
    assert.equal(b.searchParams.has('pdf'), false);
    assert.equal(b.searchParams.get('cur'), '1');
    const run = new URL(rules.commands.run({ seq: '9', path: '/d/a.pdf', id: 'P-1' }));
    assert.deepEqual(Object.fromEntries(run.searchParams), { op: 'run', seq: '9', path: '/d/a.pdf', id: 'P-1' });
    assert.equal(rules.commands.signStops(3), 'qeliz://signstops?token=3');
});

test('each request takes exactly one reply; unknown and repeated seqs are dropped', () => {
    const book = rules.requestBook();
    const s1 = book.start({ text: 'a' });
    const s2 = book.start({ text: 'b' });
    assert.notEqual(s1, s2);
    assert.deepEqual(book.take(s2), { text: 'b' });
    assert.equal(book.take(s2), null);
    assert.equal(book.take('99'), null);
    assert.deepEqual(book.take(Number(s1)), { text: 'a' });
    assert.equal(book.pending(), 0);
});

test('what the panel shows for each reply kind', () => {
    const cases = [
        [
            { kind: 'preview', summary: 'Delete pages 3–5', detail: '12 → 9 pages', id: 'X', outputs: ['a (pages deleted).pdf'], parts: [], via: 'Ollama', readAs: 'delete page 3' },
            { kind: 'preview', title: 'Delete pages 3–5', lines: ['12 → 9 pages', 'Read as “delete page 3” by Ollama.'], files: ['a (pages deleted).pdf'], parts: [], id: 'X' },
        ],
        [
            { kind: 'preview', summary: 'S', detail: '', id: 'Y', outputs: ['p1.pdf', 7], parts: ['1–3', '4–6'] },
            { kind: 'preview', title: 'S', lines: [], files: ['p1.pdf'], parts: ['1–3', '4–6'], id: 'Y' },
        ],
        [{ kind: 'clarify', question: 'Which?', options: ['delete page 2', 'delete page 3'] }, { kind: 'clarify', title: 'Which?', choices: ['delete page 2', 'delete page 3'] }],
        [{ kind: 'clarify', question: 'Q' }, { kind: 'clarify', title: 'Q', choices: [] }],
        [{ kind: 'refuse', message: 'No.' }, { kind: 'refuse', title: 'No.' }],
        [{ kind: 'error', message: 'Gone.' }, { kind: 'error', title: 'Gone.' }],
        [{ kind: 'done', outputs: ['a.pdf'] }, { kind: 'done', title: 'Made 1 new file:', files: ['a.pdf'] }],
        [{ kind: 'done', outputs: ['a.pdf', 'b.pdf'] }, { kind: 'done', title: 'Made 2 new files:', files: ['a.pdf', 'b.pdf'] }],
        [{ kind: 'asked', where: 'panel' }, { kind: 'none' }],
        [{ kind: 'asked' }, { kind: 'asked', title: 'Your question went to the Ask window.' }],
        [{ kind: 'weird' }, { kind: 'none' }],
        [null, { kind: 'none' }],
    ];
    for (const [reply, want] of cases) assert.deepEqual(rules.replyView(reply), want, JSON.stringify(reply));
});

test('sign stops are listed in page order; malformed stops are skipped', () => {
    assert.deepEqual(
        rules.signStopLines({ stops: [{ page: 4, kind: 'date', text: 'Date' }, { page: 2, kind: 'sign' }, { page: 0 }, 'x', { page: 1.5 }] }),
        [{ page: 2, label: 'Sign', text: '' }, { page: 4, label: 'Date', text: 'Date' }]
    );
    assert.deepEqual(rules.signStopLines({ result: [{ page: 1, kind: 'initial' }] }), [{ page: 1, label: 'Initial', text: '' }]);
    assert.deepEqual(rules.signStopLines({ error: 'x' }), []);
    assert.deepEqual(JSON.parse(rules.pagesOut(['a', ''])), { pages: [{ page: 1, text: 'a' }, { page: 2, text: '' }] });
});

test('a sign-stops run that could not ask the model shows its sentence, never "none found"', () => {
    const noModel = 'No local model is set up.';
    const cases = [
        [{ tier: 'none', stops: [], error: noModel }, { error: noModel, stops: [] }],
        [{ tier: 'none', stops: [{ page: 1, kind: 'sign' }], error: ` ${noModel} ` }, { error: noModel, stops: [] }],
        [{ tier: 'foundation', stops: [] }, { error: '', stops: [], none: 'No places to sign, date or initial were found.' }],
        [{ tier: 'foundation', stops: [{ page: 3, kind: 'sign', text: 'Tenant' }], error: '  ' },
            { error: '', stops: [{ page: 3, label: 'Sign', text: 'Tenant' }], none: '' }],
        [null, { error: '', stops: [], none: 'No places to sign, date or initial were found.' }],
    ];
    for (const [answer, want] of cases) assert.deepEqual(rules.signStopsView(answer), want, JSON.stringify(answer));
});
