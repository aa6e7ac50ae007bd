// Sharing the reader's document online: which link a document already has,
// what the page asks the application, what it keeps of the answers (never a
// delete token) and how a hidden share reader ends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { create, recordMatches, TEXT } = require('../vendor/pdfjs/reader-online.js');

const sha = (data) => nodeCrypto.createHash('sha256').update(data).digest('hex');
const PDF = new TextEncoder().encode('%PDF-1.7\nthe present bytes\n%%EOF\n');
const OLD_HASH = sha('%PDF-1.7\nthe bytes shared before\n%%EOF\n');
const NOW = 1765843200123;
const ADDRESS = '?pdf=%2Ftmp%2Fconv%2Freport.pdf&orig=%2Fhome%2Fann%2FReport%20Q3.PDF&docid=D-42';
const SRC_KEY = sha('qmrdoc:v2:D-42').slice(0, 40);
const PATH_KEY = sha('qmrdoc:v1:/home/ann/Report Q3.PDF').slice(0, 40);

function record(id, fields) {
    return Object.assign(
        {
            id,
            url: 'https://share.example/s/' + id,
            title: 'Title ' + id,
            srcKey: SRC_KEY,
            pathKey: PATH_KEY,
            at: 1000,
            rev: 1,
            bytesHash: OLD_HASH,
        },
        fields
    );
}

// The application's answer to "shareCreate" when the upload went through.
function created(id, fields) {
    return Object.assign({ ok: true, id, url: 'https://share.example/s/' + id, rev: 1 }, fields);
}

// A page around the module: its window, storage, messages and a view that
// records what it was asked to show and answers the questions it is given.
function page(options = {}) {
    const posted = [];
    const toasts = [];
    const shown = [];
    const kept = new Map();
    if (options.records) kept.set('qmrOnlineShares', JSON.stringify(options.records));
    const storage = {
        getItem: (key) => (kept.has(key) ? kept.get(key) : null),
        setItem: (key, value) => kept.set(key, String(value)),
    };
    const win = {
        QUILLMAR: {
            online: {
                enabled: true,
                endpoint: 'https://app.example',
                shareHost: 'share.example',
                maxBytes: 50000000,
                changed: '',
                changedAt: 0,
            },
        },
        QuillmarAccount: { signedIn: true },
        location: { search: ADDRESS },
        __qmrToast: (message) => toasts.push('early: ' + message),
    };
    Object.assign(win, options.win || {});
    const answers = { settings: options.settings, changed: options.changed };
    const view = {
        settings: (title) => (shown.push(['settings', title]), Promise.resolve(answers.settings)),
        askChanged: () => (shown.push(['askChanged']), Promise.resolve(answers.changed)),
        progress: (message) => shown.push(['progress', message]),
        link: (url) => shown.push(['link', url]),
        failed: (message) => shown.push(['failed', message]),
        copied: (message) => (shown.push(['copied', message]), true),
        close: () => shown.push(['close']),
        focus: () => shown.push(['focus']),
        openShares: (model) => shown.push(['openShares', model]),
        closeShares: () => shown.push(['closeShares']),
    };
    const waiting = [];
    const { share, overlay } = create({
        win,
        post: (body) => {
            posted.push(body);
            for (const take of waiting.splice(0)) if (!take()) waiting.push(take);
        },
        storage,
        subtle: nodeCrypto.webcrypto.subtle,
        now: () => NOW,
        view: options.view || view,
    });
    const bytes = options.bytes || PDF;
    const attach = () =>
        share._attach({
            bytes: async () => bytes,
            pages: () => 3,
            isOpen: () => options.open !== false,
            toast: (m) => toasts.push(m),
        });
    if (options.attach !== false) attach();
    const used = new Set();
    // The next message of this action the page posts (or has posted). Only a
    // page that never posts it meets the guard, which names what it did post.
    function sent(action) {
        return new Promise((resolve, reject) => {
            const guard = setTimeout(
                () => reject(new Error('the page never posted ' + action + '; it posted ' + JSON.stringify(posted))),
                10000
            );
            const take = () => {
                const body = posted.find((b) => b.action === action && !used.has(b));
                if (!body) return false;
                used.add(body);
                clearTimeout(guard);
                resolve(body);
                return true;
            };
            if (!take()) waiting.push(take);
        });
    }
    const records = () => JSON.parse(kept.get('qmrOnlineShares') || '[]');
    const actions = () => posted.map((b) => b.action);
    return { win, share, overlay, posted, toasts, shown, kept, records, actions, sent, attach };
}

test('a record is the document\u2019s by its id when both have one, else by its place', () => {
    const doc = { srcKey: 'src-a', pathKey: 'path-a' };
    const cases = [
        [{ srcKey: 'src-a', pathKey: 'path-b' }, true, 'same id, moved'],
        [{ srcKey: 'src-b', pathKey: 'path-a' }, false, 'another document saved at the same place'],
        [{ srcKey: '', pathKey: 'path-a' }, true, 'shared before the document had an id'],
        [{ srcKey: '', pathKey: 'path-b' }, false, 'no id, another place'],
        [{ srcKey: '', pathKey: '' }, false, 'an empty place matches nothing'],
    ];
    for (const [rec, want, why] of cases) assert.equal(recordMatches(rec, doc), want, why);
    const noId = { srcKey: '', pathKey: 'path-a' };
    assert.equal(recordMatches({ srcKey: 'src-z', pathKey: 'path-a' }, noId), true, 'the document has no id');
});

test('the keys come from the address: an unchanged document hands its link out again without an upload', async () => {
    // Only the derived keys tie the record to the page: the original's path
    // (not the converted pdf) and the document id.
    const p = page({
        records: [
            record('Other1', { srcKey: sha('qmrdoc:v2:else').slice(0, 40) }),
            record('Abc123', { bytesHash: sha(PDF), srcKey: SRC_KEY, pathKey: 'moved' }),
        ],
    });
    const result = await p.share.shareCurrent();
    assert.deepEqual(result, { outcome: 'existing', url: 'https://share.example/s/Abc123' });
    assert.deepEqual(p.posted, [{ action: 'clipboard', text: 'https://share.example/s/Abc123' }]);
    assert.deepEqual(p.shown, [['link', 'https://share.example/s/Abc123']]);

    const byPlace = page({
        win: { location: { search: '?pdf=%2Fhome%2Fann%2FReport%20Q3.PDF' } },
        records: [record('Place1', { srcKey: '', bytesHash: sha(PDF) })],
    });
    assert.equal((await byPlace.share.shareCurrent()).outcome, 'existing');
});

test('before anything is sent: not set up, no document, signed out, too large', async () => {
    const cases = [
        [{ win: { QUILLMAR: undefined } }, 'not-set-up', [TEXT.notSetUp], []],
        [{ win: { QUILLMAR: { online: { enabled: false } } }, attach: false }, 'not-set-up', ['early: ' + TEXT.notSetUp], []],
        [{ attach: false }, 'no-document', ['early: ' + TEXT.noDocument], []],
        [{ open: false }, 'no-document', [TEXT.noDocument], []],
        [{ win: { QuillmarAccount: { signedIn: false } } }, 'sign-in', [], ['acct-signin']],
        [{ win: { QuillmarAccount: undefined } }, 'sign-in', [], ['acct-signin']],
        [{ bytes: new Uint8Array(11), win: { QUILLMAR: { online: { maxBytes: 10 } } } }, 'too-large', [TEXT.tooLarge], []],
    ];
    for (const [options, outcome, toasts, actions] of cases) {
        const p = page(options);
        assert.equal((await p.share.shareCurrent()).outcome, outcome, JSON.stringify(options));
        assert.deepEqual(p.toasts, toasts, outcome);
        assert.deepEqual(p.actions(), actions, outcome);
        assert.deepEqual(p.shown, [], outcome);
    }
    assert.equal(TEXT.tooLarge, 'This document is larger than 50 MB and cannot be shared online.');
});

test('the identity question: only its own answer counts, and a held share stops quietly', async () => {
    for (const held of [true, false]) {
        const p = page({ win: { __qmrIdentityAsk: true } });
        const done = p.share.shareCurrent();
        const asked = await p.sent('identityAsk');
        assert.match(asked.n, /^[A-Za-z0-9.]{1,48}$/);
        p.share._identityAnswer('someone-else', true);
        p.share._identityAnswer(asked.n, held);
        if (held) {
            assert.deepEqual(await done, { outcome: 'held' });
            assert.deepEqual(p.actions(), ['identityAsk']);
            assert.deepEqual(p.toasts, []);
        } else {
            const create = await p.sent('shareCreate');
            p.share._nativeAnswer(create.req, created('New001', { bytesHash: sha(PDF) }));
            assert.equal((await done).outcome, 'created');
        }
    }
});

test('a changed document goes the remembered way or the way the person chooses', async () => {
    const cases = [
        { changed: 'update', ask: undefined, want: 'shareRevise', asked: false, remembered: null },
        { changed: 'new', ask: undefined, want: 'shareCreate', asked: false, remembered: null },
        { changed: '', ask: { value: 'update', remember: false }, want: 'shareRevise', asked: true, remembered: null },
        { changed: '', ask: { value: 'new', remember: true }, want: 'shareCreate', asked: true, remembered: 'new' },
        { changed: '', ask: { value: 'update', remember: true }, want: 'shareRevise', asked: true, remembered: 'update' },
        { changed: '', ask: null, want: null, asked: true, remembered: null },
    ];
    for (const c of cases) {
        const p = page({
            win: { QUILLMAR: { online: { enabled: true, maxBytes: 50000000, changed: c.changed, changedAt: 0 } } },
            records: [record('Newer1'), record('Older1')],
            changed: c.ask,
        });
        const done = p.share.shareCurrent();
        const label = JSON.stringify(c);
        if (c.want === 'shareRevise') {
            const req = await p.sent('shareRevise');
            assert.equal(req.id, 'Newer1', 'the newest matching link is updated');
            p.share._nativeAnswer(req.req, { ok: true, id: 'Newer1', rev: 2, bytesHash: sha(PDF) });
            assert.equal((await done).outcome, 'revised', label);
        } else if (c.want === 'shareCreate') {
            const req = await p.sent('shareCreate');
            assert.equal(req.title, 'Report Q3');
            p.share._nativeAnswer(req.req, created('Fresh1', { bytesHash: sha(PDF) }));
            assert.equal((await done).outcome, 'created', label);
        } else {
            assert.deepEqual(await done, { outcome: 'cancelled' });
            assert.deepEqual(p.posted, [], 'nothing sent when the person turns away');
        }
        assert.equal(p.shown.some(([kind]) => kind === 'askChanged'), c.asked, label);
        const remembered = p.posted.filter((b) => b.action === 'shareChanged');
        if (c.remembered) {
            assert.deepEqual(remembered, [{ action: 'shareChanged', value: c.remembered, at: NOW }], label);
            assert.equal(p.win.QUILLMAR.online.changed, c.remembered, 'the next share does not ask again');
        } else {
            assert.deepEqual(remembered, [], label);
        }
    }
});

test('a new link: kept first without its delete token, watched, counted and handed out', async () => {
    const p = page({ records: [record('Keep01', { srcKey: 'other', pathKey: 'other' })] });
    const done = p.share.shareCurrent();
    const req = await p.sent('shareCreate');
    assert.match(req.req, /^[A-Za-z0-9_-]{1,40}$/);
    assert.deepEqual(p.shown, [['progress', 'Uploading\u2026']]);
    const answer = created('Zq81xk', { bytesHash: 'ab'.repeat(32), deleteToken: 'dt-SECRET' });
    p.share._nativeAnswer(req.req, JSON.stringify(answer));
    assert.deepEqual(await done, { outcome: 'created', url: 'https://share.example/s/Zq81xk' });
    assert.deepEqual(p.records(), [
        {
            id: 'Zq81xk',
            url: 'https://share.example/s/Zq81xk',
            title: 'Report Q3',
            srcKey: SRC_KEY,
            pathKey: PATH_KEY,
            at: NOW,
            rev: 1,
            bytesHash: 'ab'.repeat(32),
        },
        record('Keep01', { srcKey: 'other', pathKey: 'other' }),
    ]);
    assert.equal(p.kept.get('qmrOnlineShares').includes('dt-SECRET'), false);
    assert.deepEqual(p.posted.slice(1), [
        { action: 'shareWatch', id: 'Zq81xk' },
        { action: 'stat', id: 'share.uploaded', flow: 'share', step: 'uploaded' },
        { action: 'clipboard', text: 'https://share.example/s/Zq81xk' },
    ]);
    assert.deepEqual(p.shown.at(-1), ['link', 'https://share.example/s/Zq81xk']);
    p.share._copyDone(true);
    p.share._copyDone(false);
    assert.deepEqual(p.shown.slice(-2), [['copied', 'Link copied.'], ['copied', 'Could not copy the link.']]);
});

test('an answer without the bytes\u2019 hash keeps the hash the page read', async () => {
    const p = page();
    const done = p.share.shareCurrent();
    p.share._nativeAnswer((await p.sent('shareCreate')).req, created('Zq81xk', { bytesHash: 'not-a-hash' }));
    await done;
    assert.equal(p.records()[0].bytesHash, sha(PDF));
});

test('a failed upload shows its message and keeps nothing', async () => {
    const cases = [
        [{ ok: false, status: 413, message: 'The service refused the document.' }, 'The service refused the document.'],
        [{ ok: false, status: 0, message: '' }, TEXT.shareFailed],
        [{ ok: true, id: 'bad id!', url: 'https://share.example/s/x' }, TEXT.shareFailed],
        ['{not json', TEXT.shareFailed],
    ];
    for (const [answer, message] of cases) {
        const p = page();
        const done = p.share.shareCurrent();
        p.share._nativeAnswer((await p.sent('shareCreate')).req, answer);
        assert.equal((await done).outcome, 'failed');
        assert.deepEqual(p.shown.at(-1), ['failed', message]);
        assert.deepEqual(p.records(), []);
        assert.deepEqual(p.actions(), ['shareCreate']);
    }
});

test('updating a link: the record takes the new revision; a failure keeps it, a gone link is dropped', async () => {
    const online = { enabled: true, maxBytes: 50000000, changed: 'update' };
    const cases = [
        [{ ok: true, id: 'Newer1', rev: 4, bytesHash: sha(PDF) }, 'revised'],
        [{ ok: false, status: 403, message: 'This link can no longer be changed from this computer.' }, 'failed'],
        [{ ok: false, status: 404, message: 'This link no longer exists.' }, 'gone'],
    ];
    for (const [answer, kind] of cases) {
        const p = page({
            win: { QUILLMAR: { online: Object.assign({}, online) } },
            records: [record('Other9', { srcKey: 'x', pathKey: 'x' }), record('Newer1', { rev: 3 })],
        });
        const done = p.share.shareCurrent();
        p.share._nativeAnswer((await p.sent('shareRevise')).req, answer);
        const result = await done;
        if (kind === 'revised') {
            assert.deepEqual(result, { outcome: 'revised', url: 'https://share.example/s/Newer1' });
            assert.deepEqual(p.records().map((r) => [r.id, r.rev, r.bytesHash, r.at]), [
                ['Newer1', 4, sha(PDF), NOW],
                ['Other9', 1, OLD_HASH, 1000],
            ]);
            assert.deepEqual(p.actions(), ['shareRevise', 'stat', 'clipboard'], 'an updated link is already watched');
        } else {
            assert.equal(result.status, answer.status);
            assert.deepEqual(p.shown.at(-1), ['failed', answer.message]);
            const ids = p.records().map((r) => r.id);
            assert.deepEqual(ids, kind === 'gone' ? ['Other9'] : ['Other9', 'Newer1']);
            assert.deepEqual(p.actions(), kind === 'gone' ? ['shareRevise', 'shareUnwatch'] : ['shareRevise']);
        }
    }
});

test('answers for another request, or a second answer, change nothing', async () => {
    const p = page();
    const done = p.share.shareCurrent();
    const req = await p.sent('shareCreate');
    p.share._nativeAnswer('r-stale', created('Stale1'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(p.records(), []);
    assert.equal(p.shown.length, 1, 'still uploading');
    p.share._nativeAnswer(req.req, created('Good01'));
    await done;
    p.share._nativeAnswer(req.req, created('Twice1'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(p.records().map((r) => r.id), ['Good01']);
    assert.equal(p.actions().filter((a) => a === 'shareWatch').length, 1);
});

test('a second share while one runs joins it rather than starting another', async () => {
    const p = page();
    const first = p.share.shareCurrent();
    const second = p.share.shareCurrent();
    assert.equal(first, second);
    p.share._nativeAnswer((await p.sent('shareCreate')).req, created('Once01'));
    await first;
    assert.deepEqual(p.actions().filter((a) => a === 'shareCreate'), ['shareCreate']);
});

test('settings first: the title the person gives, cut to 200 characters, or none shared', async () => {
    const long = '\u00e9'.repeat(250);
    const cases = [
        ['  Budget for Q3 ', 'Budget for Q3'],
        ['   ', 'Report Q3'],
        [long, '\u00e9'.repeat(200)],
        [null, null],
    ];
    for (const [given, sent] of cases) {
        const p = page({ settings: given });
        const done = p.share.shareCurrent({ settingsFirst: true });
        if (sent === null) {
            assert.deepEqual(await done, { outcome: 'cancelled' });
            assert.deepEqual(p.posted, []);
            continue;
        }
        const req = await p.sent('shareCreate');
        assert.equal(req.title, sent);
        p.share._nativeAnswer(req.req, created('Title1'));
        await done;
        assert.deepEqual(p.shown[0], ['settings', 'Report Q3']);
        assert.equal(p.records()[0].title, sent);
    }
});

test('the list keeps the newest 200 links', async () => {
    const many = Array.from({ length: 200 }, (_, i) =>
        record('Old' + String(i).padStart(3, '0'), { srcKey: 'o', pathKey: 'o' })
    );
    const p = page({ records: many });
    const done = p.share.shareCurrent();
    p.share._nativeAnswer((await p.sent('shareCreate')).req, created('Newest'));
    await done;
    const ids = p.records().map((r) => r.id);
    assert.equal(ids.length, 200);
    assert.equal(ids[0], 'Newest');
    assert.equal(ids.at(-1), 'Old198');
});

test('stopping a share from the list: done or already gone leaves the list; a failure keeps it', async () => {
    const cases = [
        [{ ok: true, id: 'Stop01' }, true],
        [{ ok: false, status: 404, message: 'This link no longer exists.' }, true],
        [{ ok: false, status: 0, message: 'The service could not be reached.' }, false],
    ];
    for (const [answer, gone] of cases) {
        const p = page({ records: [record('Stop01', { title: 'Budget <b>' }), record('Stay01')] });
        assert.equal(p.overlay.open(), true);
        const model = p.shown[0][1];
        assert.deepEqual(model.list().map((r) => r.id), ['Stop01', 'Stay01']);
        const stopping = model.stop('Stop01');
        const req = await p.sent('shareRevoke');
        assert.equal(req.id, 'Stop01');
        p.share._nativeAnswer(req.req, answer);
        const result = await stopping;
        if (gone) {
            assert.deepEqual(result, { ok: true });
            assert.deepEqual(model.list().map((r) => r.id), ['Stay01']);
            assert.deepEqual(p.actions(), ['shareRevoke', 'shareUnwatch']);
            assert.deepEqual(p.toasts, ['Stopped sharing \u201cBudget <b>\u201d.']);
        } else {
            assert.deepEqual(result, { ok: false, message: 'The service could not be reached.' });
            assert.deepEqual(model.list().map((r) => r.id), ['Stop01', 'Stay01']);
            assert.deepEqual(p.actions(), ['shareRevoke']);
            assert.deepEqual(p.toasts, []);
        }
    }
});

test('the application\u2019s remembered choice reaches the page', () => {
    const p = page();
    p.share._hostChanged('update', 1700000000123);
    assert.deepEqual([p.win.QUILLMAR.online.changed, p.win.QUILLMAR.online.changedAt], ['update', 1700000000123]);
    p.share._hostChanged('delete', 'x');
    assert.deepEqual([p.win.QUILLMAR.online.changed, p.win.QUILLMAR.online.changedAt], ['', 0]);
});

// A hidden share reader: nothing shows; it ends with exactly one "bgSyncDone".
async function backgroundRun(records, answers) {
    const refuse = new Proxy({}, { get: (_, name) => () => assert.fail('a hidden reader showed ' + String(name)) });
    const p = page({ win: { __qmrBgSync: true }, records, view: refuse, attach: false });
    p.attach();
    p.attach(); // a second attach does not start a second run
    for (const answer of answers) p.share._nativeAnswer((await p.sent('shareRevise')).req, answer);
    const done = await p.sent('bgSyncDone');
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(p.actions().filter((a) => a === 'bgSyncDone').length, 1);
    assert.ok(p.win.__qmrBgSaid.length > 0);
    assert.equal(p.win.__qmrBgSaid.at(-1), 'done');
    assert.deepEqual(p.toasts, []);
    return { p, result: JSON.parse(done.result) };
}

test('background: no link of this document, or every link already current', async () => {
    const none = await backgroundRun([record('Else01', { srcKey: 'x', pathKey: 'x' })], []);
    assert.deepEqual(none.result, { skipped: 'no share record' });
    assert.deepEqual(none.p.actions(), ['bgSyncDone']);
    const current = await backgroundRun([record('Same01', { bytesHash: sha(PDF) })], []);
    assert.deepEqual(current.result, { unchanged: true });
    assert.deepEqual(current.p.actions(), ['bgSyncDone']);
});

test('background: links that differ are updated one at a time, a gone one dropped, then the toast', async () => {
    const records = [record('Curr01', { bytesHash: sha(PDF) }), record('Gone01'), record('Late01', { rev: 6 })];
    const { p, result } = await backgroundRun(records, [
        { ok: false, status: 404, message: 'This link no longer exists.' },
        { ok: true, id: 'Late01', rev: 7, bytesHash: sha(PDF) },
    ]);
    assert.deepEqual(result, { ok: true, rev: 7 });
    assert.deepEqual(p.posted.filter((b) => b.action === 'shareRevise').map((b) => b.id), ['Gone01', 'Late01']);
    assert.deepEqual(p.actions().slice(-2), ['bgToast', 'bgSyncDone']);
    assert.deepEqual(p.posted.at(-2), { action: 'bgToast', msg: 'Shared link updated to this version.' });
    assert.ok(p.posted.some((b) => b.action === 'shareUnwatch' && b.id === 'Gone01'));
    assert.deepEqual(p.records().map((r) => [r.id, r.rev, r.bytesHash, r.at]), [
        ['Late01', 7, sha(PDF), NOW],
        ['Curr01', 1, sha(PDF), 1000],
    ]);
});

test('background: a failed update ends with its status and no toast', async () => {
    const refused = { ok: false, status: 401, message: 'Sign in to update shared links.' };
    const { p, result } = await backgroundRun([record('Fail01')], [refused]);
    assert.deepEqual(result, { ok: false, status: 401 });
    assert.deepEqual(p.actions(), ['shareRevise', 'bgSyncDone']);
    assert.deepEqual(p.records().map((r) => [r.id, r.bytesHash]), [['Fail01', OLD_HASH]]);
});
