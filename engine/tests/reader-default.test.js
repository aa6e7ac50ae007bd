// The default-application offer strip: what it shows for the counts the
// application gives, what each button sends, the busy state and that the page
// asks only once.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { create, detail, TEXT, COMMANDS } = require('../vendor/pdfjs/reader-default.js');

// Just enough of a document for the strip: elements with children, text,
// attributes, classes and click listeners.
function fakeDocument() {
    function element(tag) {
        const classes = new Set();
        const listeners = {};
        const node = {
            tagName: tag.toUpperCase(),
            children: [],
            attributes: {},
            textContent: '',
            hidden: false,
            disabled: false,
            id: '',
            type: '',
            set className(value) {
                classes.clear();
                for (const c of String(value).split(/\s+/)) if (c) classes.add(c);
            },
            get className() {
                return [...classes].join(' ');
            },
            classList: {
                toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
                contains: (c) => classes.has(c),
            },
            setAttribute(name, value) {
                node.attributes[name] = String(value);
            },
            append(...kids) {
                node.children.push(...kids);
            },
            addEventListener(type, fn) {
                (listeners[type] = listeners[type] || []).push(fn);
            },
            click() {
                if (node.disabled) return;
                for (const fn of listeners.click || []) fn();
            },
        };
        return node;
    }
    const body = element('body');
    return { body, createElement: element };
}

function strip(brand = 'Quillmar') {
    const doc = fakeDocument();
    const sent = [];
    const offer = create({ doc, send: (address) => sent.push(address), brand: () => brand });
    const buttons = () => offer.element.children[2].children;
    const note = () => offer.element.children[1].textContent;
    return { doc, sent, offer, buttons, note };
}

test('the note tells how much is held, or the progress of a claim', () => {
    const cases = [
        [0, 5, false, ''],
        [2, 5, false, 'Already the default for 2 of 5 types.'],
        [0, 0, false, ''],
        [3, 5, true, '3 of 5'],
        [9, 5, true, '5 of 5'],
        ['x', 4, true, '0 of 4'],
        [-1, 4, false, ''],
    ];
    for (const [held, total, busy, want] of cases)
        assert.equal(detail(held, total, busy), want, JSON.stringify([held, total, busy]));
});

test('the offer shows with the brand and its three answers send their commands', () => {
    const { sent, offer, buttons, note } = strip('Lumen');
    assert.equal(offer.element, null, 'nothing is built before an offer');
    offer.show(1, 4);
    assert.equal(offer.element.hidden, false);
    assert.equal(offer.element.children[0].textContent, TEXT.offer('Lumen'));
    assert.equal(offer.element.attributes['aria-label'], TEXT.label);
    assert.deepEqual(
        [...buttons()].map((b) => b.textContent),
        [TEXT.make, TEXT.notNow, TEXT.never]
    );
    assert.equal(note(), 'Already the default for 1 of 4 types.');

    buttons()[1].click();
    assert.deepEqual(sent, [COMMANDS.notNow]);
    assert.equal(offer.element.hidden, true, 'Not Now closes the strip');

    offer.show(0, 4);
    buttons()[2].click();
    assert.deepEqual(sent, [COMMANDS.notNow, COMMANDS.never]);
    assert.equal(offer.element.hidden, true, 'Never closes the strip');
    assert.equal(COMMANDS.never, 'qeliz://defaultnever');
    assert.equal(COMMANDS.notNow, 'qeliz://defaultsnooze');
});

test('Make Default stays up while the claim runs, disabled, with its progress', () => {
    const { sent, offer, buttons, note } = strip();
    offer.show(0, 3);
    buttons()[0].click();
    assert.deepEqual(sent, ['qeliz://setdefaultall']);
    assert.equal(offer.element.hidden, false);

    offer.setBusy(true);
    offer.progress(2, 3);
    assert.ok([...buttons()].every((b) => b.disabled));
    assert.equal(note(), '2 of 3');
    buttons()[0].click();
    buttons()[2].click();
    assert.equal(sent.length, 1, 'no command while busy');

    offer.setBusy(false);
    offer.hide();
    assert.ok([...buttons()].every((b) => !b.disabled));
    assert.equal(offer.element.hidden, true);
});
