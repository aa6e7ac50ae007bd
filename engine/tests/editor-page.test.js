// The editor page's browser-free rules: the page on its canvas, the keys the
// editor takes, the bold and italic toggle, the HTML of a document and the
// document read back from a page, and the night ink rules.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/editor-core.js');

const G = { widthMax: 760, marginH: 72, marginV: 84, padV: 30 };

test('the page is centred between 360 and 760 wide, with a band of canvas above', () => {
    const cases = [
        // visible width, height → width, x, minHeight
        [1200, 800, 760, 220, 740],
        [700, 600, 644, 28, 540],
        [416, 500, 360, 28, 440],
        [300, 500, 360, 0, 440], // narrower than the page: it sits at the left edge
        [817, 40, 760, 29, 0],   // half a point rounds away from zero
    ];
    for (const [w, h, width, x, minHeight] of cases) {
        assert.deepEqual(core.pageGeometry(w, h, G), { width, x, y: 30, minHeight }, `${w}x${h}`);
    }
});

test('the editor takes Ctrl with S, E, B, I and U, and nothing with Shift or Alt', () => {
    const key = (k, mods = {}) => Object.assign({ key: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false }, mods);
    const cases = [
        [key('s', { ctrlKey: true }), false, 'save'],
        [key('S', { ctrlKey: true }), false, 'save'],
        [key('e', { ctrlKey: true }), false, 'exit'],
        [key('b', { ctrlKey: true }), false, 'bold'],
        [key('i', { ctrlKey: true }), false, 'italic'],
        [key('u', { ctrlKey: true }), false, 'underline'],
        [key('s', { ctrlKey: true, shiftKey: true }), false, null],
        [key('s', { ctrlKey: true, altKey: true }), false, null],
        [key('s'), false, null],
        [key('z', { ctrlKey: true }), false, null],
        // Plain text keeps its save and leave keys and has no formatting.
        [key('s', { ctrlKey: true }), true, 'save'],
        [key('e', { ctrlKey: true }), true, 'exit'],
        [key('b', { ctrlKey: true }), true, null],
    ];
    for (const [ev, plain, want] of cases) assert.equal(core.keyCommand(ev, plain), want, JSON.stringify([ev, plain]));
});

test('a toggle gives the whole selection the state opposite to its first character', () => {
    // The browser's toggle removes only when the whole selection has the trait.
    const cases = [
        // first has it, whole has it → runs of the browser toggle
        [false, false, 1], // add to all
        [true, true, 1],   // remove from all
        [true, false, 2],  // mixed, starting bold: made all bold, then none
    ];
    for (const [first, whole, runs] of cases) assert.equal(core.toggleRuns(first, whole), runs, `${first} ${whole}`);
});

// A tiny stand-in for the DOM the page reads back.
function el(name, attrs = {}, children = [], style = {}) {
    return {
        nodeType: 1, nodeName: name, style, childNodes: children,
        getAttribute: (n) => (n in attrs ? attrs[n] : null),
    };
}
function text(t) { return { nodeType: 3, nodeValue: t }; }
const plain = { bold: false, italic: false, underline: false, font: '', sizePt: 0, color: '' };
const style = (s) => Object.assign({}, plain, s);

test('a document is shown as escaped paragraphs and labelled locked islands', () => {
    const html = core.documentHtml({
        blocks: [
            { id: 'p1', runs: [{ text: 'a <b> & "c"', style: plain }], align: 'center' },
            { id: 'p2', runs: [{ text: 'bold', style: style({ bold: true, color: '#1F3A93', font: 'Liberation Serif' }) },
                { text: 'line\nbreak', style: style({ sizePt: 14 }) }], align: '' },
            { id: 't1', locked: true, lockedLabel: 'Table', runs: [{ text: 'cell', style: plain }] },
            { id: 'p3', runs: [], align: '' },
        ],
    });
    assert.equal(html,
        '<p data-id="p1" style="text-align:center">a &lt;b&gt; &amp; &quot;c&quot;</p>' +
        '<p data-id="p2"><font face="Liberation Serif" color="#1f3a93"><b>bold</b></font>' +
        '<span style="font-size:14pt">line<br>break</span></p>' +
        '<div class="locked" contenteditable="false" data-id="t1" data-locked="1"><span class="lock-label">Table</span>' +
        '<span class="lock-text">cell</span></div>' +
        '<p data-id="p3"><br></p>');
});

test('reading back keeps untouched blocks exactly, styles edited runs, and makes split paragraphs new', () => {
    const original = {
        format: 'docx',
        cannotCarry: ['text effects'],
        blocks: [
            { id: 'p1', locked: false, align: '', lockedLabel: '', runs: [{ text: 'He', style: plain }, { text: 'llo', style: plain }] },
            { id: 't1', locked: true, align: '', lockedLabel: 'Table', runs: [{ text: 'cell', style: plain }] },
            { id: 'p2', locked: false, align: '', lockedLabel: '', runs: [{ text: 'old', style: plain }] },
        ],
    };
    const root = el('DIV', {}, [
        el('P', { 'data-id': 'p1' }, [text('Hello')]),
        el('DIV', { 'data-id': 't1', 'data-locked': '1' }, [text('shown label and text')]),
        el('P', { 'data-id': 'p2' }, [text('new '), el('B', {}, [text('word')]),
            el('SPAN', {}, [text(' plain')], { fontWeight: 'normal' }), el('BR')], { textAlign: 'center' }),
        el('P', { 'data-id': 'p2' }, [el('FONT', { color: 'rgb(31, 58, 147)' }, [text('split\u00a0off')])]),
    ]);
    const doc = core.readDocument(root, original);
    assert.equal(doc.format, 'docx');
    assert.deepEqual(doc.cannotCarry, ['text effects']);
    assert.equal(doc.blocks[0], original.blocks[0], 'unchanged paragraph handed back as read');
    assert.equal(doc.blocks[1], original.blocks[1], 'locked island handed back as read');
    assert.deepEqual(doc.blocks[2], {
        id: 'p2', locked: false, align: 'center', lockedLabel: '',
        runs: [{ text: 'new ', style: plain }, { text: 'word', style: style({ bold: true }) }, { text: ' plain', style: plain }],
    });
    assert.deepEqual(doc.blocks[3], {
        id: '', locked: false, align: '', lockedLabel: '',
        runs: [{ text: 'split off', style: style({ color: '#1f3a93' }) }],
    });
});

test('the night ink is drawn by rules beside the document, never in it', () => {
    const css = core.inkCss({ '#000000': '#eee8de', '#1f3a93': '#8fa5eb', 'red': '#fff' }, '#eee8de');
    assert.match(css, /^\.night #page\{color:#eee8de;caret-color:#eee8de\}/);
    assert.match(css, /font\[color="#1f3a93" i\]\{color:#8fa5eb\}/);
    assert.doesNotMatch(css, /red/);
    assert.equal(core.hexOf('rgb(255, 0, 16)'), '#ff0010');
    assert.equal(core.hexOf('rgba(0, 0, 0, 0)'), '');
});
