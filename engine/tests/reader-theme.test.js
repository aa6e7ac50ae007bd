// The reading-theme block of reader.html, run in a bare world (no browser) the
// way the application's theme self-test runs it: the text from "const PT_KEY ="
// up to "function applyPTheme(" is the block, with stand-ins for the page's
// storage, address, window and document.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const PAGE = fs.readFileSync(path.join(__dirname, '../vendor/pdfjs/reader.html'), 'utf8');
const DERIVE = "if(PT_MODE === 'system') pTheme = ptSchemeTheme();";

function themeBlock(page) {
    const start = page.indexOf('const PT_KEY =');
    const end = start < 0 ? -1 : page.indexOf('function applyPTheme(', start);
    return start < 0 || end < 0 ? null : page.slice(start, end);
}

// One page state: mode "system" or "perfile", the chrome's data-theme, the
// address's night seed and a theme remembered for the file.
function world(block, { mode, chrome, seed = null, stored = null }) {
    const store = new Map();
    if (stored) store.set('qmrPT:/tmp/doc.pdf', stored);
    const localStorage = {
        getItem: (k) => (store.has(k) ? store.get(k) : null),
        setItem: (k, v) => store.set(k, String(v)),
    };
    const params = { get: (n) => (n === 'ptmode' ? mode : n === 'ptheme' ? seed : null) };
    const document = { documentElement: { dataset: { theme: chrome } } };
    const make = new Function(
        'localStorage', 'revealTarget', 'pdfPath', 'params', 'window', 'document',
        "const PT_SEQ=['day','night','sepia']; function applyPTheme(){}\n" + block +
            `\nreturn {
                theme: () => pTheme,
                state: () => pTheme + '/' + ptByHand,
                chrome(t) { document.documentElement.dataset.theme = t; ptFollowScheme(); },
                pick(t) { pTheme = t; ptByHand = true; ptSave(); },
                def: () => ptDefaultTheme(),
                night(on) { window.__qmrNightPages(on); },
                verdict: (c, s, d) => ptAuditVerdict(c, s, d),
            };`
    );
    const w = make(localStorage, {}, '/tmp/doc.pdf', params, {}, document);
    w.store = store;
    return w;
}

const block = themeBlock(PAGE);

test('the theme block is found in reader.html and holds the derive line once', () => {
    assert.ok(block, 'theme block not found in reader.html');
    assert.equal(block.split(DERIVE).length, 2);
});

const sys = (chrome, extra) => ({ mode: 'system', chrome, ...extra });
const perfile = (chrome, extra) => ({ mode: 'perfile', chrome, ...extra });

// [name, world, steps on it, what to read, want]
const cases = [
    ['a night seed from last night loses to a light chrome', sys('light', { seed: 'night' }), [], 'theme', 'day'],
    ['a dark chrome with no seed still gives night pages', sys('dark'), [], 'theme', 'night'],
    ['the chrome going dark carries the pages', sys('light'), [(w) => w.chrome('dark')], 'theme', 'night'],
    ['and going light brings them back', sys('light'), [(w) => w.chrome('dark'), (w) => w.chrome('light')], 'theme', 'day'],
    ['the same scheme stated again leaves a hand pick alone', sys('light'),
        [(w) => w.pick('night'), (w) => w.chrome('light')], 'state', 'night/true'],
    ['the system really switching ends the hand pick', sys('light'),
        [(w) => w.pick('night'), (w) => w.chrome('light'), (w) => w.chrome('dark')], 'state', 'night/false'],
    ['and the pages follow again afterwards', sys('light'),
        [(w) => w.pick('night'), (w) => w.chrome('dark'), (w) => w.chrome('light')], 'state', 'day/false'],
    ['the shell restating day leaves a hand-picked sepia alone', sys('light'),
        [(w) => w.pick('sepia'), (w) => w.night(false)], 'theme', 'sepia'],
    ['the shell stating night ends it', sys('light'),
        [(w) => w.pick('sepia'), (w) => w.night(false), (w) => w.night(true)], 'state', 'night/false'],
    ['a per-file row never counts as a hand pick while following the system', sys('light', { stored: 'night' }), [], 'state', 'day/false'],
    ['reset view goes to the scheme now, not the seed', sys('light', { seed: 'night' }), [], 'def', 'day'],
    ['per-file: the schedule seed still applies', perfile('light', { seed: 'night' }), [], 'theme', 'night'],
    ['per-file: a remembered theme still wins', perfile('light', { stored: 'sepia' }), [], 'state', 'sepia/true'],
    ['per-file: reset view follows the schedule now', perfile('light', { seed: 'night' }), [(w) => w.night(false)], 'def', 'day'],
];

for (const [name, spec, steps, read, want] of cases) {
    test(name, () => {
        const w = world(block, spec);
        for (const step of steps) step(w);
        assert.equal(read === 'theme' ? w.theme() : read === 'state' ? w.state() : w.def(), want);
    });
}

// [name, world, hand pick first, verdict arguments, agrees]
const verdicts = [
    ['day pages, light chrome, light system agree', sys('light', { seed: 'night' }), null, ['light', 'light', false], true],
    ['a chrome the app does not resolve is named', sys('light', { seed: 'night' }), null, ['dark', 'light', false], false],
    ['an unset chrome is named', sys('light', { seed: 'night' }), null, ['', 'light', false], false],
    ['day pages on a dark system are named', sys('light', { seed: 'night' }), null, ['dark', 'dark', true], false],
    ['a hand-picked night on a light system is a choice', sys('light', { seed: 'night' }), 'night', ['light', 'light', false], true],
    ['a night remembered for the file is the per-file feature', perfile('light', { stored: 'night' }), null, ['light', 'light', false], true],
    ['per-file: a leftover schedule seed with nothing chosen is named', perfile('light', { seed: 'night' }), null, ['light', 'light', false], false],
];

for (const [name, spec, pick, args, agrees] of verdicts) {
    test('verdict: ' + name, () => {
        const w = world(block, spec);
        if (pick) w.pick(pick);
        const why = w.verdict(...args);
        assert.equal(typeof why, 'string');
        assert.equal(why === '', agrees, why);
    });
}

test('without the derive line the old incident comes back, and the audit names it', () => {
    const decoy = block.replace(DERIVE, '');
    const w = world(decoy, sys('light', { seed: 'night' }));
    assert.equal(w.theme(), 'night');
    assert.match(w.verdict('light', 'light', false), /pages are night/);
});

test('a hand pick is stored for the file only in per-file mode', () => {
    const p = world(block, perfile('light'));
    p.pick('sepia');
    assert.equal(p.store.get('qmrPT:/tmp/doc.pdf'), 'sepia');
    const s = world(block, sys('light'));
    s.pick('sepia');
    assert.equal(s.store.has('qmrPT:/tmp/doc.pdf'), false);
});

test('the page is wired the way the shell relies on', () => {
    const holds = (text) => PAGE.indexOf(text) > 0;
    for (const text of [
        'new MutationObserver(ptFollowScheme)',
        "PT_MODE!=='system'&&st.ptheme",
        "ptheme:(PT_MODE==='system'?'day':pTheme)",
        'window.__qmrScheme =',
        'window.__qmrThemeAudit =',
        'still: why ? ptAuditVerdict(after.chrome',
        'b.onclick=cyclePTheme',
    ]) {
        assert.ok(holds(text), 'reader.html lacks ' + text);
    }
    assert.equal(PAGE.split('cyclePTheme').length - 1, 2, 'the theme cycle is wired to its button only');
    assert.equal(PAGE.indexOf("case 't': case 'T':"), -1);
});

// A spare page (loaded without a document) takes the theme of the address it
// is handed as a page loaded with that address would.
function handedWorld(spareSearch, stored) {
    const fn = /function ptTakeAddress\(\) \{[\s\S]*?\n\}\n/.exec(PAGE);
    assert.ok(fn, 'ptTakeAddress not found in reader.html');
    const store = new Map(stored ? [['qmrPT:/tmp/doc.pdf', stored]] : []);
    const localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
    const location = { search: spareSearch };
    const document = { documentElement: { dataset: {} } };
    const make = new Function(
        'localStorage', 'location', 'window', 'document', 'URLSearchParams',
        "const PT_SEQ=['day','night','sepia']; function applyPTheme(){ document.documentElement.dataset.ptheme = pTheme; }\n" +
            'let params = new URLSearchParams(location.search);\nlet pdfPath = params.get("pdf") || "";\n' +
            "document.documentElement.dataset.theme = params.get('theme') === 'dark' ? 'dark' : 'light';\n" +
            block + fn[0] +
            '\nreturn { hand(search) { location.search = search; ptTakeAddress(); },' +
            ' state: () => pTheme + "/" + ptByHand + "/" + document.documentElement.dataset.theme };'
    );
    return make(localStorage, location, {}, document, URLSearchParams);
}

test('a spare handed its document takes the theme of the new address', () => {
    const cases = [
        ['a light spare handed a dark system address', '?spare=1&theme=light&ptmode=system', null,
            '?pdf=%2Ftmp%2Fdoc.pdf&theme=dark&ptmode=system', 'night/false/dark'],
        ['a dark spare handed a light address', '?spare=1&theme=dark&ptmode=system', null,
            '?pdf=%2Ftmp%2Fdoc.pdf&theme=light&ptmode=system', 'day/false/light'],
        ["per file: the document's remembered theme", '?spare=1&theme=light&ptmode=perfile', 'sepia',
            '?pdf=%2Ftmp%2Fdoc.pdf&theme=light&ptmode=perfile', 'sepia/true/light'],
        ['per file with nothing remembered: the night seed', '?spare=1&theme=light&ptmode=perfile', null,
            '?pdf=%2Ftmp%2Fdoc.pdf&theme=light&ptmode=perfile&ptheme=night', 'night/false/light'],
    ];
    for (const [name, spare, stored, handed, want] of cases) {
        const w = handedWorld(spare, stored);
        w.hand(handed);
        assert.equal(w.state(), want, name);
    }
});
