// What the reader page knows of the person's online account: whether someone
// is signed in, their e-mail address and their name on this computer. The
// application tells it at load time (window.__QMR_ACCT_BOOT) and after every
// sign-in, renewal or sign-out (`_set`); a sign-in the page asked for ends
// with `_signInDone`. The account token never reaches the page: whatever
// needs it asks the application. Loaded as a plain script by reader.html (it
// defines `QuillmarAccount`) and required by the unit tests.
(function (root) {
    'use strict';

    function text(value) {
        return typeof value === 'string' ? value : '';
    }

    // A message to the application; outside it (a plain browser) nobody hears.
    function post(body) {
        const handlers = root.webkit && root.webkit.messageHandlers;
        if (handlers && handlers.quillmar) handlers.quillmar.postMessage(body);
    }

    function create(boot) {
        const start = boot && typeof boot === 'object' ? boot : {};
        const state = {
            signedIn: start.signedIn === true,
            email: text(start.email),
            macName: text(start.macName),
        };
        const listeners = [];
        let pendingSignIn = null;

        function notify(kind, detail) {
            for (const listener of listeners.slice()) {
                try {
                    listener(kind, detail);
                } catch (e) {
                    console.error('QuillmarAccount: a listener failed', e);
                }
            }
        }

        const account = {
            // A copy of the state: { signedIn, email, macName }.
            state() {
                return { signedIn: state.signedIn, email: state.email, macName: state.macName };
            },
            get signedIn() {
                return state.signedIn;
            },
            get email() {
                return state.email;
            },
            get macName() {
                return state.macName;
            },
            // Calls `listener(kind, detail)` on each change: kind 'state' with
            // the new state, or 'signin' with { ok, message }. Gives a function
            // that stops it.
            onChange(listener) {
                if (typeof listener !== 'function') return () => {};
                listeners.push(listener);
                return () => {
                    const at = listeners.indexOf(listener);
                    if (at >= 0) listeners.splice(at, 1);
                };
            },
            // Asks the application to sign in (in the browser). The promise
            // settles with { ok, message } when `_signInDone` comes.
            signIn() {
                if (!pendingSignIn) {
                    let settle;
                    const promise = new Promise((resolve) => (settle = resolve));
                    pendingSignIn = { promise, settle };
                    post({ action: 'acct-signin' });
                }
                return pendingSignIn.promise;
            },
            signOut() {
                post({ action: 'acct-signout' });
            },
            // From the application: the account state now. The first argument
            // is the token's place and is always empty.
            _set(_token, email, signedIn) {
                state.signedIn = signedIn === true;
                state.email = text(email);
                notify('state', account.state());
            },
            // From the application: the sign-in this page asked for ended.
            _signInDone(ok, message) {
                const result = { ok: ok === true, message: text(message) };
                const pending = pendingSignIn;
                pendingSignIn = null;
                if (pending) pending.settle(result);
                notify('signin', result);
            },
        };
        return account;
    }

    if (typeof module !== 'undefined' && module.exports) module.exports = { create };
    else root.QuillmarAccount = create(root.__QMR_ACCT_BOOT);
})(typeof window !== 'undefined' ? window : globalThis);
