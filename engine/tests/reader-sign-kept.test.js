// Sign mode's kept things and copies, without a browser: the placed-marks
// spec that same-form copies replay, the saved signatures and signers the
// application stores, the seeded signer profiles and the card.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const sign = require('../vendor/pdfjs/reader-sign-core.js');

const near = (a, b, why) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 0.01, why + ': ' + a + ' vs ' + b));

test('placed marks survive their export and land on the same spot of a copy', () => {
    const letter = [0, 0, 612, 792];
    const cropped = [10, 20, 310, 420]; // a box that does not start at 0
    const views = { 1: letter, 2: cropped };
    const marks = [
        { page: 1, rect: [72, 72, 242, 122], png: 'iVBORw0KGgo=', kind: 'image' },
        { page: 2, rect: [40, 300, 160, 330], png: 'AAAA', kind: 'text', text: 'Approved' },
        { page: 3, rect: [1, 1, 2, 2], png: 'AAAA', kind: 'image' }, // no such page: left out
    ];
    const spec = sign.exportSpec(marks, (p) => views[p] || null);
    assert.ok(spec.length >= 3);
    const back = sign.parseSpec(spec, 2);
    assert.equal(back.length, 2);
    assert.deepEqual(
        back.map((m) => [m.page, m.kind, m.img || m.text]),
        [
            [1, 'image', 'iVBORw0KGgo='],
            [2, 'text', 'Approved'],
        ]
    );
    near(sign.relativeToRect(back[0], letter), marks[0].rect, 'page 1');
    near(sign.relativeToRect(back[1], cropped), marks[1].rect, 'page 2 of a cropped box');
    // Fractions of the page from its top left: one inch in, 122 points up.
    assert.deepEqual([back[0].x, back[0].y, back[0].w, back[0].h], [0.11765, 0.84596, 0.27778, 0.06313]);

    // Nothing placed gives a spec the application treats as no marks.
    assert.equal(sign.exportSpec([], () => letter), '[]');
    // A copy with fewer pages takes only the marks of the pages it has.
    assert.deepEqual(sign.parseSpec(spec, 1).map((m) => m.page), [1]);
});

test('a spec that is damaged or made up places nothing of what is wrong', () => {
    const good = { page: 1, x: 0.1, y: 0.1, w: 0.2, h: 0.05, kind: 'text', text: 'OK' };
    const bad = [
        ['page 0', { page: 0 }],
        ['a page that is not whole', { page: 1.5 }],
        ['a corner outside the page', { x: 1.2 }],
        ['no width', { w: 0 }],
        ['wider than what is left of the page', { x: 0.9, w: 0.2 }],
        ['taller than what is left of the page', { y: 0.99, h: 0.05 }],
        ['a number as text', { x: '0.1' }],
        ['an unknown kind', { kind: 'sound' }],
        ['a picture that is not base64', { kind: 'image', img: 'data:image/png;base64,AAAA' }],
        ['an empty text', { text: '   ' }],
        ['a text too long for a stamp', { text: 'x'.repeat(201) }],
    ];
    for (const [why, change] of bad) {
        const spec = JSON.stringify([{ ...good, ...change }, good]);
        assert.deepEqual(sign.parseSpec(spec, 3).length, 1, why);
    }
    for (const text of ['', 'not json', '{"page":1}', 'null', '[]']) assert.deepEqual(sign.parseSpec(text, 3), [], text);
});

test('a stamp placed by a script takes fractions of the page', () => {
    const m = sign.stampArgs(1, 0.12, 0.12, 0.18, 'HEADLESS TEST', 0.05, 2);
    assert.deepEqual(m, { page: 1, x: 0.12, y: 0.12, w: 0.18, h: 0.05, kind: 'text', text: 'HEADLESS TEST' });
    assert.equal(sign.stampArgs(2, 0.5, 0.5, 0.2, 'Seen').h, 0.05, 'the height defaults to a twentieth');
    const refused = [
        ['a page the document lacks', [3, 0.1, 0.1, 0.2, 'A', 0.05, 2]],
        ['no text', [1, 0.1, 0.1, 0.2, '', 0.05, 2]],
        ['past the right edge', [1, 0.9, 0.1, 0.2, 'A', 0.05, 2]],
        ['a page given as text', ['1', 0.1, 0.1, 0.2, 'A', 0.05, 2]],
    ];
    for (const [why, args] of refused) assert.equal(sign.stampArgs(...args), null, why);
    // Its place converts to a rectangle on the page's box.
    near(sign.relativeToRect(m, [0, 0, 600, 800]), [72, 664, 180, 704], 'stamp rectangle');
});

test('saved signatures: read, kept under a name, and stored as the application keeps them', () => {
    const png = (c) => 'data:image/png;base64,' + c;
    const payload = JSON.stringify([
        { img: png('AAAA'), name: '  Full   signature ' },
        { img: 'data:image/jpeg;base64,AAAA', name: 'Not a PNG' },
        { img: png('BBBB') },
        { name: 'No picture' },
        'junk',
    ]);
    const list = sign.parseSaved(payload);
    assert.deepEqual(list, [
        { img: png('AAAA'), name: 'Full signature' },
        { img: png('BBBB'), name: 'Signature 2' },
    ]);
    for (const broken of ['', 'oops', '{}', 'null']) assert.deepEqual(sign.parseSaved(broken), [], broken);

    // A name already kept (letter case aside) gets the new picture in place.
    const replaced = sign.keepSaved(list, 'full SIGNATURE', png('CCCC'));
    assert.deepEqual(replaced.map((s) => [s.name, s.img]), [
        ['Full signature', png('CCCC')],
        ['Signature 2', png('BBBB')],
    ]);
    assert.equal(list[0].img, png('AAAA'), 'the list given is not changed');
    // No name: the first free "Signature N".
    const named = sign.keepSaved(list, '  ', png('DDDD'));
    assert.equal(named[2].name, 'Signature 3');
    assert.equal(sign.keepSaved([{ img: png('A'), name: 'Signature 1' }], '', png('E'))[1].name, 'Signature 2');
    assert.equal(sign.keepSaved([], 'x'.repeat(80), png('E'))[0].name.length, 60);

    assert.equal(sign.savedPayload([]), '[]');
    assert.deepEqual(sign.parseSaved(sign.savedPayload(named)), named);
});

test('signer profiles from the seed and the card fill the same fields', () => {
    assert.deepEqual(sign.parseSeed(null), []);
    assert.deepEqual(sign.parseSeed('null'), []);
    assert.deepEqual(sign.parseSeed({ profiles: 'no' }), []);
    const seed = {
        profiles: [
            { id: 'me', name: 'Ada Byron', title: 'Counsel', company: 'Lovelace LLP', email: 'ada@example.org', street: '1 Main St', street2: 'Floor 2', city: 'Springfield', region: 'IL', postal: '62701', country: 'USA' },
            { label: 'Office', company: 'Lovelace LLP', phone: 5550100 },
            { name: 'Gone', active: false },
            { title: 'Nobody in particular' },
            'junk',
        ],
    };
    const profiles = sign.parseSeed(JSON.stringify(seed));
    assert.deepEqual(profiles.map((p) => [p.id, p.label]), [
        ['me', 'Ada Byron'],
        ['profile-2', 'Office'],
    ]);
    assert.equal(profiles[0].fields.address, '1 Main St, Floor 2, Springfield, IL 62701, USA');
    assert.equal(profiles[1].fields.phone, '', 'only text passes');

    const card = sign.cardFields(JSON.stringify({ name: 'Ada Byron', email: 'ada@work.example', city: 'Springfield', country: 'USA' }));
    assert.deepEqual(card, { name: 'Ada Byron', title: '', company: '', email: 'ada@work.example', phone: '', address: 'Springfield, USA' });
    for (const text of ['', '[]', 'null', '"Ada"', 'Contacts has no card']) assert.equal(sign.cardFields(text), null, text);
});

test('each signer keeps an own signature under the profile or the name', () => {
    assert.equal(sign.signerKey('me', 'Ada Byron'), 'profile:me');
    assert.equal(sign.signerKey('', '  Ada   BYRON '), 'name:ada byron');
    assert.equal(sign.signerKey('', '  '), '');
    const payload = JSON.stringify({
        'name:ada byron': { name: 'Ada Byron', img: 'data:image/png;base64,AAAA' },
        'profile:me': { img: 'https://example.org/x.png' },
        'name:x': 'junk',
    });
    const map = sign.parseSigners(payload);
    assert.deepEqual(Object.keys(map), ['name:ada byron']);
    assert.deepEqual(sign.parseSigners(sign.signersPayload(map)), map);
    for (const broken of ['', '[1]', 'oops', 'null']) assert.deepEqual(sign.parseSigners(broken), {}, broken);
    assert.equal(sign.signersPayload({}), '{}');
});

test('same-form copies: the offer and the save commands', () => {
    const cases = [
        [1, 'Also sign the 1 same-form copy'],
        [2, 'Also sign the 2 same-form copies'],
        [12, 'Also sign the 12 same-form copies'],
    ];
    for (const [n, label] of cases) assert.equal(sign.copiesLabel(n), label);

    const items = (url) => Object.fromEntries(new URL(url).searchParams);
    assert.deepEqual(items(sign.saveAddress('/d/Lease.pdf', 2, { applyAll: true })), { name: 'Lease', n: '2', applyall: '1' });
    assert.deepEqual(items(sign.saveAddress('/d/Lease copy.pdf', 1, { auto: true })), { name: 'Lease copy', n: '1', auto: '1' });
    assert.deepEqual(items(sign.saveAddress('/d/Lease.pdf', 1, { applyAll: false })), { name: 'Lease', n: '1' });
});
