// Commands leave the reader as navigations to "qeliz://…", which the
// application takes and cancels. A navigation begun before an earlier one has
// left replaces it, so two commands sent in one go would arrive as one: they
// leave one at a time, each in a task of its own after the one before.
//
// Loaded as a plain script by reader.html before the rest (it defines
// `qmrSend`); the unit tests require it and give `createSender` a window of
// their own.
(function (root) {
    'use strict';

    function createSender(win) {
        const waiting = [];
        let sending = false;

        function next() {
            if (waiting.length === 0) {
                sending = false;
                return;
            }
            win.location.href = waiting.shift();
            // A timer set after the assignment runs after the navigation it
            // scheduled has started.
            win.setTimeout(next, 0);
        }

        return function send(address) {
            waiting.push(String(address));
            if (sending) return;
            sending = true;
            next();
        };
    }

    const api = { createSender };
    if (typeof module !== 'undefined' && module.exports) {
        module.exports = api;
        return;
    }
    root.qmrSend = createSender(root);
})(typeof window !== 'undefined' ? window : globalThis);
