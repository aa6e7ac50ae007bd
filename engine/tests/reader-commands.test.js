'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createSender, RECEIPT_MS } = require('../vendor/pdfjs/reader-commands.js');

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

// A window of the application: the "quillmar" handler takes what is posted,
// and timers run only when the test says.
function handlerWindow({ throws = false } = {}) {
    const posted = [];
    const navigated = [];
    const timers = new Map();
    let nextTimer = 0;
    const win = {
        webkit: {
            messageHandlers: {
                quillmar: {
                    postMessage(body) {
                        if (throws) throw new Error('gone');
                        posted.push(body);
                    },
                },
            },
        },
        location: {
            set href(address) {
                navigated.push(address);
            },
        },
        setTimeout(fn, ms) {
            timers.set(++nextTimer, { fn, ms });
            return nextTimer;
        },
        clearTimeout(id) {
            timers.delete(id);
        },
    };
    function runTimers() {
        for (const [id, t] of [...timers]) {
            timers.delete(id);
            t.fn();
        }
    }
    return { win, posted, navigated, timers, runTimers };
}

test('with the handler, commands sent in one go are all posted, in order, and none navigates', async () => {
    const { win, posted, navigated } = handlerWindow();
    const send = createSender(win);
    const answers = [send('qeliz://batesready?folder=%2Fa'), send('qeliz://reveal?path=%2Fa'), send('qeliz://c')];
    assert.deepEqual(posted.map((m) => [m.action, m.url]), [
        ['command', 'qeliz://batesready?folder=%2Fa'],
        ['command', 'qeliz://reveal?path=%2Fa'],
        ['command', 'qeliz://c'],
    ]);
    assert.deepEqual(navigated, []);
    assert.equal(new Set(posted.map((m) => m.seq)).size, 3, 'each command has its own number');
    assert.equal(send.unconfirmed(), 3);
    // The application confirms out of order; each promise settles with its own.
    send.received(posted[2].seq);
    send.received(posted[0].seq);
    send.received(posted[1].seq);
    assert.deepEqual(await Promise.all(answers), [true, true, true]);
    assert.equal(send.unconfirmed(), 0);
});

test('a command nobody confirms settles false once its wait is over, and a late or unknown confirmation is ignored', async () => {
    const { win, posted, timers, runTimers } = handlerWindow();
    const send = createSender(win);
    const answer = send('qeliz://organizeundo?manifest=m');
    assert.equal([...timers.values()][0].ms, RECEIPT_MS);
    runTimers();
    assert.equal(await answer, false);
    assert.equal(send.unconfirmed(), 0);
    send.received(posted[0].seq);
    send.received(12345);
    send.received('1');
    assert.equal(send.unconfirmed(), 0);
});

test('a handler that refuses the message leaves the command as a navigation', async () => {
    const { win, navigated, timers } = handlerWindow({ throws: true });
    const send = createSender(win);
    const answer = send('qeliz://gridready');
    assert.deepEqual(navigated, ['qeliz://gridready']);
    assert.equal(await answer, true);
    assert.ok([...timers.values()].every((t) => t.ms === 0), 'no receipt is awaited');
});
