// The reader page's account state: what the application tells it at load time
// and afterwards, and that no token is ever kept.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { create } = require('../vendor/pdfjs/reader-account.js');

test('the boot state is read defensively and never holds a token', () => {
    const account = create({ token: 'abc.def', email: 'ann@example.org', macName: 'Ann Q', signedIn: true });
    assert.deepEqual(account.state(), { signedIn: true, email: 'ann@example.org', macName: 'Ann Q' });
    assert.equal(JSON.stringify(account).includes('abc.def'), false);
    assert.equal(account.token, undefined);
    for (const boot of [undefined, null, 'x', {}, { signedIn: 'true', email: 5 }]) {
        assert.deepEqual(create(boot).state(), { signedIn: false, email: '', macName: '' }, String(boot));
    }
});

test('pushes change the state and tell listeners; the token argument is dropped', () => {
    const account = create({ signedIn: false, email: '', macName: 'Ann Q' });
    const seen = [];
    const stop = account.onChange((kind, detail) => seen.push([kind, detail]));
    account._set('leaked.token', 'ann@example.org', true);
    assert.equal(account.signedIn, true);
    assert.equal(account.email, 'ann@example.org');
    assert.equal(JSON.stringify(account.state()).includes('leaked'), false);
    account._set('', 'ann@example.org', false); // lapsed: the address stays
    account._set('', '', 'yes');
    stop();
    account._set('', 'bob@example.org', true);
    assert.deepEqual(seen, [
        ['state', { signedIn: true, email: 'ann@example.org', macName: 'Ann Q' }],
        ['state', { signedIn: false, email: 'ann@example.org', macName: 'Ann Q' }],
        ['state', { signedIn: false, email: '', macName: 'Ann Q' }],
    ]);
});

test('a sign-in the page asks for is one message and settles once with its result', async () => {
    const posted = [];
    globalThis.webkit = { messageHandlers: { quillmar: { postMessage: (body) => posted.push(body) } } };
    try {
        const account = create({});
        const first = account.signIn();
        const again = account.signIn();
        assert.equal(first, again);
        assert.deepEqual(posted, [{ action: 'acct-signin' }]);
        account._signInDone(false, 'Sign-in failed: the service did not answer');
        assert.deepEqual(await first, { ok: false, message: 'Sign-in failed: the service did not answer' });
        account._signInDone(true, ''); // nobody waits: only listeners hear it
        account.signOut();
        assert.deepEqual(posted, [{ action: 'acct-signin' }, { action: 'acct-signout' }]);
    } finally {
        delete globalThis.webkit;
    }
});
