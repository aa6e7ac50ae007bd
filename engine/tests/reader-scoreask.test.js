// The score card's behaviour over time, in a small stand-in for the page:
// it is defined once, dismisses itself after 25 s only when untouched, sends
// the answer or the idea, fades after the thanks, and invites a review only
// when the application says a review page exists (the same for every score).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT = fs.readFileSync(path.join(__dirname, '..', 'reader-scoreask.js'), 'utf8');

// Elements with children, attributes, classes, listeners and bubbling events;
// timers that run only when the test moves the clock.
function page() {
    const posted = [];
    let now = 0;
    let timers = [];
    function element(tag) {
        const listeners = {};
        const classes = new Set();
        const node = {
            tagName: tag.toUpperCase(), children: [], parent: null, attributes: {},
            id: '', textContent: '', hidden: false, type: '', title: '', value: '',
            placeholder: '', maxLength: -1,
            set className(v) { classes.clear(); for (const c of String(v).split(/\s+/)) if (c) classes.add(c); },
            get className() { return [...classes].join(' '); },
            classList: { add: (c) => classes.add(c), contains: (c) => classes.has(c) },
            setAttribute(n, v) { node.attributes[n] = String(v); },
            getAttribute(n) { return n in node.attributes ? node.attributes[n] : null; },
            append(...kids) { for (const k of kids) { k.parent = node; node.children.push(k); } },
            appendChild(k) { node.append(k); return k; },
            remove() { if (node.parent) node.parent.children.splice(node.parent.children.indexOf(node), 1); node.parent = null; },
            addEventListener(type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
            removeEventListener(type, fn) { listeners[type] = (listeners[type] || []).filter((f) => f !== fn); },
            dispatch(type, props = {}) {
                let stopped = false;
                const ev = Object.assign({ type, preventDefault() {}, stopPropagation() { stopped = true; } }, props);
                for (let n = node; n && !stopped; n = n.parent)
                    for (const fn of (n.listeners()[type] || []).slice()) fn(ev);
                return !stopped;
            },
            listeners: () => listeners,
            click() { node.dispatch('click'); },
        };
        return node;
    }
    const root = element('html');
    const head = element('head');
    const body = element('body');
    root.append(head, body);
    const all = (n) => [n, ...n.children.flatMap(all)];
    const doc = {
        documentElement: root, head, body,
        createElement: element,
        getElementById: (id) => all(root).find((n) => n.id === id) || null,
        addEventListener: root.addEventListener,
        removeEventListener: root.removeEventListener,
    };
    const window = {
        webkit: { messageHandlers: { quillmar: { postMessage: (m) => posted.push(JSON.parse(JSON.stringify(m))) } } },
    };
    const context = vm.createContext({
        window, document: doc, String, Object, JSON,
        setTimeout: (fn, ms) => timers.push({ at: now + ms, fn }),
    });
    const run = () => vm.runInContext(SCRIPT, context);
    const advance = (ms) => {
        const end = now + ms;
        for (;;) {
            timers.sort((a, b) => a.at - b.at);
            const next = timers[0];
            if (!next || next.at > end) break;
            timers.shift();
            now = next.at;
            next.fn();
        }
        now = end;
    };
    const card = () => doc.getElementById('qmrScoreAsk');
    const find = (pred) => (card() ? all(card()).find(pred) : undefined);
    const number = (n) => find((e) => e.getAttribute('data-n') === String(n));
    const buttonNamed = (text) => find((e) => e.tagName === 'BUTTON' && e.textContent === text);
    const input = () => find((e) => e.tagName === 'INPUT');
    const question = () => find((e) => e.className === 'qsa-q');
    const ops = () => posted.map((m) => m.op);
    return { window, doc, posted, run, advance, card, number, buttonNamed, input, question, ops };
}

test('the script defines the card once, and a second call shows no second card', () => {
    const p = page();
    p.run();
    const first = p.window.__qmrScoreAsk;
    p.run();
    assert.equal(p.window.__qmrScoreAsk, first);
    first(false);
    first(false);
    assert.equal(p.doc.body.children.filter((n) => n.id === 'qmrScoreAsk').length, 1);
    assert.equal(p.card().getAttribute('role'), 'dialog');
    assert.equal(p.card().getAttribute('aria-label'), 'Quillmar feedback');
});

test('an untouched card dismisses itself after 25 s; a picked score keeps it', () => {
    const idle = page();
    idle.run();
    idle.window.__qmrScoreAsk(false);
    idle.advance(24999);
    assert.deepEqual(idle.posted, []);
    idle.advance(1);
    assert.deepEqual(idle.posted, [{ action: 'scoreask', op: 'dismiss' }]);
    assert.ok(idle.card(), 'it fades first');
    idle.advance(300);
    assert.equal(idle.card(), null);

    const picked = page();
    picked.run();
    picked.window.__qmrScoreAsk(false);
    picked.advance(10000);
    picked.number(8).click();
    picked.advance(60000);
    assert.deepEqual(picked.posted, []);
    assert.ok(picked.card());
});

test('a score marks one button, sets the placeholder and offers the idea up to 6', () => {
    const p = page();
    p.run();
    p.window.__qmrScoreAsk(false);
    for (const [n, placeholder, idea] of [
        [9, 'What do you like most? (optional)', false],
        [10, 'What do you like most? (optional)', false],
        [7, 'What would make it a 10? (optional)', false],
        [6, 'What would make it a 10? (optional)', true],
        [0, 'What would make it a 10? (optional)', true],
    ]) {
        p.number(n).click();
        const pressed = [];
        for (let i = 0; i <= 10; i++) if (p.number(i).getAttribute('aria-pressed') === 'true') pressed.push(i);
        assert.deepEqual(pressed, [n]);
        assert.equal(p.input().placeholder, placeholder, String(n));
        assert.equal(!p.buttonNamed('Share an Idea\u2026').hidden, idea, String(n));
    }
    assert.equal(p.input().maxLength, 2000);
});

test('Send posts the answer, thanks and fades 2.5 s later without inviting', () => {
    const p = page();
    p.run();
    p.window.__qmrScoreAsk(false);
    p.number(9).click();
    p.input().value = 'Fast search';
    p.buttonNamed('Send').click();
    p.buttonNamed('Send').click();
    assert.deepEqual(p.posted, [{ action: 'scoreask', op: 'answer', score: 9, note: 'Fast search' }]);
    assert.equal(p.question().textContent, 'Thank you. We read every one.');
    p.advance(2499);
    assert.ok(p.card());
    p.advance(301);
    assert.equal(p.card(), null);
    assert.deepEqual(p.ops(), ['answer'], 'no invitation without a review page');
});

test('Enter in the note sends; its keys stay in the note; Escape in the card dismisses', () => {
    const p = page();
    p.run();
    p.window.__qmrScoreAsk(false);
    let pageHeard = 0;
    p.doc.addEventListener('keydown', () => pageHeard++);
    p.number(5).click();
    p.input().value = 'x';
    assert.equal(p.input().dispatch('keydown', { key: 'a' }), false);
    p.input().dispatch('keydown', { key: 'Enter' });
    assert.equal(pageHeard, 0);
    assert.deepEqual(p.ops(), ['answer']);

    const q = page();
    q.run();
    q.window.__qmrScoreAsk(false);
    q.number(2).click();
    q.input().dispatch('keydown', { key: 'Escape' });
    assert.deepEqual(q.ops(), ['dismiss']);
    q.advance(30000);
    assert.deepEqual(q.ops(), ['dismiss'], 'a closed card posts nothing more');
});

test('Share an Idea posts the idea and closes without thanks when there is no review page', () => {
    const p = page();
    p.run();
    p.window.__qmrScoreAsk(false);
    p.number(4).click();
    p.input().value = 'Batch rename';
    p.buttonNamed('Share an Idea\u2026').click();
    assert.deepEqual(p.posted, [{ action: 'scoreask', op: 'idea', score: 4, note: 'Batch rename' }]);
    p.advance(300);
    assert.equal(p.card(), null);
});

test('with a review page the invitation is the same for every score and has no timer', () => {
    const texts = [];
    for (const n of [0, 6, 10]) {
        const p = page();
        p.run();
        p.window.__qmrScoreAsk(true);
        p.number(n).click();
        p.buttonNamed('Send').click();
        assert.deepEqual(p.ops(), ['answer', 'invited']);
        texts.push(p.buttonNamed('Write a Review').parent.parent.children[0].textContent);
        p.advance(600000);
        assert.ok(p.card(), 'the invitation stays until answered');
        p.buttonNamed('Write a Review').click();
        p.buttonNamed('Write a Review').click();
        assert.deepEqual(p.ops(), ['answer', 'invited', 'review'], 'one press, one review page');
        p.advance(300);
        assert.equal(p.card(), null);
    }
    assert.equal(new Set(texts).size, 1);
    assert.match(texts[0], /honest review/);

    const later = page();
    later.run();
    later.window.__qmrScoreAsk(true);
    later.number(3).click();
    later.buttonNamed('Share an Idea\u2026').click();
    assert.equal(later.question().textContent, 'Thank you for sharing an idea.');
    later.doc.documentElement.dispatch('keydown', { key: 'Escape' });
    later.advance(300);
    assert.equal(later.card(), null, 'Escape anywhere on the page leaves the invitation');
    assert.deepEqual(later.ops(), ['idea', 'invited']);
});
