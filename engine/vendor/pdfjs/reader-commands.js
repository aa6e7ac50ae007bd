// How a page sends the application a "qeliz://…" command: the reader and
// every tool page send through the one `qmrSend` this file defines.
//
// In a window of the application the page has the "quillmar" message
// handler: each command is posted there as { action: 'command', url, seq }.
// Posted messages queue and arrive in order, so a command never cancels
// another, and the application confirms each one it took by calling
// `qmrCommandReceived(seq)`. `qmrSend` answers a promise that settles true
// then, or false when no confirmation came within RECEIPT_MS (the page was
// not one its window listens to).
//
// A page without the handler (shown anywhere else) falls back to navigating
// to the address, which the application's router takes and cancels. A
// navigation begun before an earlier one has left replaces it, so such
// commands leave one at a time, each in a task of its own after the one
// before; their promise settles true once they left.
//
// Loaded as a plain script before the page's own (the generated pages carry
// it inline); the unit tests require it and give `createSender` a window of
// their own.
(function (root) {
    'use strict';

    const RECEIPT_MS = 30000;

    function handlerOf(win) {
        try {
            const handlers = win.webkit && win.webkit.messageHandlers;
            return (handlers && handlers.quillmar) || null;
        } catch (e) {
            return null;
        }
    }

    function createSender(win) {
        const waiting = [];
        let sending = false;
        let seq = 0;
        const unconfirmed = new Map();

        function next() {
            if (waiting.length === 0) {
                sending = false;
                return;
            }
            const { address, settle } = waiting.shift();
            win.location.href = address;
            settle(true);
            // A timer set after the assignment runs after the navigation it
            // scheduled has started.
            win.setTimeout(next, 0);
        }

        function navigate(address) {
            return new Promise((settle) => {
                waiting.push({ address, settle });
                if (sending) return;
                sending = true;
                next();
            });
        }

        function post(handler, address) {
            const n = ++seq;
            return new Promise((settle) => {
                const timer = win.setTimeout(() => {
                    unconfirmed.delete(n);
                    settle(false);
                }, RECEIPT_MS);
                unconfirmed.set(n, () => {
                    win.clearTimeout(timer);
                    settle(true);
                });
                try {
                    handler.postMessage({ action: 'command', url: address, seq: n });
                } catch (e) {
                    unconfirmed.delete(n);
                    win.clearTimeout(timer);
                    navigate(address).then(settle);
                }
            });
        }

        function send(address) {
            address = String(address);
            const handler = handlerOf(win);
            return handler ? post(handler, address) : navigate(address);
        }

        // The application took command `n`.
        send.received = (n) => {
            const confirm = unconfirmed.get(n);
            if (!confirm) return;
            unconfirmed.delete(n);
            confirm();
        };
        // Commands posted and not yet confirmed.
        send.unconfirmed = () => unconfirmed.size;
        return send;
    }

    const api = { createSender, RECEIPT_MS };
    if (typeof module !== 'undefined' && module.exports) {
        module.exports = api;
        return;
    }
    const send = createSender(root);
    root.qmrSend = send;
    root.qmrCommandReceived = send.received;
})(typeof window !== 'undefined' ? window : globalThis);
