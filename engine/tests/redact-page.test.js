// The redaction page's browser-free rules: boxes between the screen and page
// points, the pixels burned black, the image-only PDF the copy is written as,
// the audit record and the command that hands the copy over.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const redact = require('../vendor/pdfjs/redact-core.js');

test('a dragged box becomes points from the bottom left of the page, in any drag direction', () => {
    // A US Letter page shown at 1.5 CSS pixels a point.
    const cases = [
        ['down-right', { left: 150, top: 300, width: 90, height: 30 }, [100, 572, 160, 592]],
        ['up-left', { left: 240, top: 330, width: -90, height: -30 }, [100, 572, 160, 592]],
        ['clipped at the page edge', { left: -30, top: -30, width: 60, height: 60 }, [0, 772, 20, 792]],
    ];
    for (const [what, drag, want] of cases) assert.deepEqual(redact.boxToPoints(drag, 1.5, 612, 792), want, what);
    // And back onto the screen where it was drawn.
    assert.deepEqual(redact.pointsToScreen([100, 572, 160, 592], 1.5, 792), { left: 150, top: 300, width: 90, height: 30 });
});

test('a click or a box outside the page is no box', () => {
    assert.equal(redact.boxToPoints({ left: 10, top: 10, width: 3, height: 40 }, 1, 612, 792), null);
    assert.equal(redact.boxToPoints({ left: 700, top: 10, width: 40, height: 40 }, 1, 612, 792), null);
    assert.equal(redact.boxToPoints({ left: 10, top: 10, width: 40, height: 40 }, 0, 612, 792), null);
});

test('burning blacks out every pixel a box touches, rounded outwards', () => {
    // 150 dpi: 2.0833 pixels a point.
    assert.deepEqual(redact.burnSize(612, 792), { width: 1275, height: 1650 });
    const r = redact.burnRect([100.3, 572.2, 160.1, 592.9], 792);
    const s = 150 / 72;
    assert.ok(r.x <= 100.3 * s && r.x + r.width >= 160.1 * s, JSON.stringify(r));
    assert.ok(r.y <= (792 - 592.9) * s && r.y + r.height >= (792 - 572.2) * s, JSON.stringify(r));
    assert.deepEqual(redact.burnRect([0, 0, 612, 792], 792), { x: 0, y: 0, width: 1275, height: 1650 });
});

test('the copy is an image-only PDF with a sound cross-reference table and no metadata', () => {
    const jpegs = [new Uint8Array([0xff, 0xd8, 1, 2, 3, 0xff, 0xd9]), new Uint8Array([0xff, 0xd8, 9, 0xff, 0xd9])];
    const bytes = redact.imagePdf([
        { jpeg: jpegs[0], width: 1275, height: 1650, widthPt: 612, heightPt: 792 },
        { jpeg: jpegs[1], width: 1650, height: 1275, widthPt: 792, heightPt: 612 },
    ]);
    const text = Buffer.from(bytes).toString('latin1');
    assert.ok(text.startsWith('%PDF-1.4\n'));
    assert.ok(text.endsWith('%%EOF\n'));
    assert.doesNotMatch(text, /\/Info|\/Metadata|\/Font|BT\b/);
    assert.match(text, /\/Count 2\b/);
    assert.match(text, /\/MediaBox \[0 0 792 612\]/);
    assert.match(text, /q 612 0 0 792 0 0 cm \/Im0 Do Q/);
    // startxref names the table; every entry names its object.
    const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]);
    assert.equal(text.slice(xref, xref + 5), 'xref\n');
    const entries = [...text.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    assert.equal(entries.length, 8);
    entries.forEach((offset, i) => assert.ok(text.startsWith(i + 1 + ' 0 obj\n', offset), `object ${i + 1}`));
    // The pictures are in it byte for byte, with their lengths.
    assert.ok(Buffer.from(bytes).includes(Buffer.from(jpegs[0])));
    assert.match(text, /\/Width 1275 \/Height 1650 .*\/Filter \/DCTDecode \/Length 7 >>/);
});

test('base64 of bytes reads back as the same bytes, also past one slice', () => {
    const bytes = new Uint8Array(0x8000 * 2 + 17).map((_, i) => (i * 31) & 0xff);
    assert.deepEqual(new Uint8Array(Buffer.from(redact.base64(bytes), 'base64')), bytes);
});

test('the audit lists every box by page and the save command carries the name and count', () => {
    const boxes = [
        { page: 2, rect: [1, 2, 3, 4] },
        { page: 1, rect: [5, 6, 7, 8] },
    ];
    assert.deepEqual(redact.audit('Memo #2.pdf', 3, boxes), {
        tool: 'Quillmar Redact',
        source: 'Memo #2.pdf',
        pages: 3,
        dpi: 150,
        regions: [
            { page: 1, rect: [5, 6, 7, 8] },
            { page: 2, rect: [1, 2, 3, 4] },
        ],
    });
    assert.equal(redact.saveAddress('Memo #2.pdf', 3), 'qeliz://redactsave?name=Memo%20%232&n=3');
    assert.equal(redact.saveAddress('', 0), 'qeliz://redactsave?name=Document&n=0');
    assert.equal(redact.baseName('.hidden'), '.hidden');
});

test('the check of a made copy asks for the text as typed and says what it found', () => {
    const address = redact.verifyAddress('Total & due');
    assert.ok(address.startsWith('qeliz://verifytext?'));
    assert.equal(new URL(address).searchParams.get('q'), 'Total & due');
    assert.equal(redact.verifyText('Total', true), '\u201cTotal\u201d can still be found in the redacted copy.');
    assert.equal(redact.verifyText('Total', false), '\u201cTotal\u201d is not in the redacted copy.');
});
