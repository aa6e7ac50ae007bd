// The Sign mode's rules that need no browser.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const sign = require('../vendor/pdfjs/reader-sign-core.js');

const page = { width: 600, height: 800 };

test('a placed signature is centred on the click and kept inside the page', () => {
    const cases = [
        [{ x: 300, y: 400 }, 200, 50, { left: 200, top: 375, width: 200, height: 50 }, 'in the middle'],
        [{ x: 10, y: 5 }, 200, 50, { left: 0, top: 0, width: 200, height: 50 }, 'at the top left corner'],
        [{ x: 599, y: 799 }, 200, 50, { left: 400, top: 750, width: 200, height: 50 }, 'at the bottom right corner'],
        [{ x: 300, y: 400 }, 1200, 300, { left: 0, top: 325, width: 600, height: 150 }, 'wider than the page: shrunk'],
    ];
    for (const [point, w, h, want, why] of cases) assert.deepEqual(sign.placeBox(point, w, h, page), want, why);
});

test('moving stops at the page edges and resizing keeps the proportions', () => {
    const box = { left: 100, top: 100, width: 200, height: 50 };
    assert.deepEqual(sign.moveBox(box, 30, -20, page), { left: 130, top: 80, width: 200, height: 50 });
    assert.deepEqual(sign.moveBox(box, -500, 5000, page), { left: 0, top: 750, width: 200, height: 50 });

    const grown = sign.resizeBox(box, 100, 0, page);
    assert.deepEqual(grown, { left: 100, top: 100, width: 300, height: 75 });
    // The pointer's larger move wins, in either direction.
    assert.deepEqual(sign.resizeBox(box, 0, 25, page), { left: 100, top: 100, width: 300, height: 75 });
    // Not past the right edge, and never below the smallest size.
    assert.equal(sign.resizeBox(box, 5000, 0, page).width, 500);
    const small = sign.resizeBox(box, -1000, -1000, page);
    assert.equal(small.height, sign.MIN_SIDE_PX);
    assert.equal(small.width, sign.MIN_SIDE_PX * 4);
});

test('boxes and PDF rectangles convert both ways through the page view', () => {
    // A page shown at scale 2 with the PDF's y axis upwards: what pdf.js's
    // viewport does for an upright page of 300 x 400 points.
    const toPdf = (x, y) => [x / 2, 400 - y / 2];
    const toViewport = (r) => [r[0] * 2, (400 - r[1]) * 2, r[2] * 2, (400 - r[3]) * 2];
    const box = { left: 100, top: 200, width: 120, height: 40 };
    const rect = sign.boxToRect(box, toPdf);
    assert.deepEqual(rect, [50, 280, 110, 300]);
    assert.deepEqual(sign.rectToBox(rect, toViewport), box);
});

test('the application gets page, rectangle and picture, rounded to hundredths', () => {
    const marks = [{ id: 7, page: 2, rect: [10.123, 20.005, 110.9999, 60], png: 'iVBORw0=', width: 3 }];
    assert.deepEqual(sign.marksForApp(marks), [{ page: 2, rect: [10.12, 20.01, 111, 60], png: 'iVBORw0=' }]);
    assert.deepEqual(sign.marksForApp([]), []);
});

test('the pad is cropped to its ink, with a margin inside the picture', () => {
    const w = 10;
    const h = 6;
    const rgba = new Uint8ClampedArray(w * h * 4);
    assert.equal(sign.inkBox(rgba, w, h, 2), null, 'an empty pad has no ink');
    const ink = (x, y) => {
        rgba[(y * w + x) * 4 + 3] = 255;
    };
    ink(4, 2);
    ink(6, 3);
    assert.deepEqual(sign.inkBox(rgba, w, h, 1), { x: 3, y: 1, width: 5, height: 4 });
    ink(0, 0);
    ink(9, 5);
    assert.deepEqual(sign.inkBox(rgba, w, h, 3), { x: 0, y: 0, width: 10, height: 6 });
});

test('the save command carries the document name without its extension', () => {
    const cases = [
        ['/home/u/Lease [unsigned].pdf', 3, 'Lease [unsigned]'],
        ['Report.PDF', 1, 'Report'],
        ['/home/u/Tax & Forms/#1 50%+.pdf', 2, '#1 50%+'],
        ['', 1, 'Document'],
    ];
    for (const [file, n, name] of cases) {
        const url = sign.saveAddress(file, n);
        assert.ok(url.startsWith('qeliz://signsave?'), url);
        const q = new URL(url).searchParams;
        assert.equal(q.get('name'), name);
        assert.equal(q.get('n'), String(n));
    }
});

test('an imported signature loses its paper and keeps its strokes', () => {
    // white paper, light grey edge, mid grey, dark ink, already transparent ink
    const px = [
        [255, 255, 255, 255],
        [240, 250, 236, 255],
        [215, 215, 215, 255],
        [200, 210, 220, 255],
        [30, 40, 120, 255],
        [30, 40, 120, 0],
    ];
    const rgba = Uint8ClampedArray.from(px.flat());
    sign.clearWhite(rgba);
    const alpha = [0, 1, 2, 3, 4, 5].map((i) => rgba[i * 4 + 3]);
    assert.deepEqual(alpha, [0, 0, 128, 223, 255, 0]);
    // Colour is kept where the pixel stays.
    assert.deepEqual(Array.from(rgba.slice(16, 19)), [30, 40, 120]);
    // The ink box then finds only the strokes.
    assert.deepEqual(sign.inkBox(rgba, 6, 1, 0), { x: 2, y: 0, width: 3, height: 1 });
});
