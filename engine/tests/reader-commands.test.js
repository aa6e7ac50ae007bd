'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createSender } = require('../vendor/pdfjs/reader-commands.js');

// A window whose navigations and timers the test runs by hand: an address
// assigned before the earlier one has left replaces it, as in the browser.
function fakeWindow() {
    const left = [];
    const timers = [];
    let pending = null;
    const win = {
        location: {
            set href(address) {
                pending = address;
            },
        },
        setTimeout(fn) {
            // The navigation an assignment scheduled runs before any timer
            // set after it.
            if (pending !== null) {
                left.push(pending);
                pending = null;
            }
            timers.push(fn);
        },
    };
    function runTimers() {
        while (timers.length) timers.shift()();
        if (pending !== null) {
            left.push(pending);
            pending = null;
        }
    }
    return { win, left, runTimers };
}

test('commands sent in one go all leave, in order', () => {
    const { win, left, runTimers } = fakeWindow();
    const send = createSender(win);
    send('qeliz://a');
    send('qeliz://b');
    send('qeliz://c');
    runTimers();
    assert.deepEqual(left, ['qeliz://a', 'qeliz://b', 'qeliz://c']);
});

test('a command after the queue ran dry leaves at once', () => {
    const { win, left, runTimers } = fakeWindow();
    const send = createSender(win);
    send('qeliz://first');
    runTimers();
    send('qeliz://later');
    runTimers();
    assert.deepEqual(left, ['qeliz://first', 'qeliz://later']);
});
