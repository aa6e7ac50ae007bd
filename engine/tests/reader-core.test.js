// The reader page's browser-free rules: the address, zoom, view state,
// messages and scheme addresses.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/reader-core.js');

test('an address as the application builds it', () => {
    const a = core.parseAddress(
        '?gen=7&pdf=%2Fhome%2Fu%2FA%26B+c.pdf&orig=%2Fhome%2Fu%2FA%26B+c.docx&theme=dark&docid=D1' +
            '&docmtime=1700000000123&sb=0&z=page-fit&zw=0&ptmode=perfile&ptheme=night&nosync=1' +
            '&page=3&verb=fill&justsigned=1&run=2%2F5&runname=Batch'
    );
    assert.deepEqual(a, {
        gen: 7,
        pdf: '/home/u/A&B c.pdf',
        orig: '/home/u/A&B c.docx',
        theme: 'dark',
        docid: 'D1',
        docmtime: 1700000000123,
        statusBar: false,
        zoom: 'page-fit',
        zoomWithWindow: false,
        ptmode: 'perfile',
        ptheme: 'night',
        page: 3,
        verb: 'fill',
        justSigned: true,
        spare: false,
    });
    assert.equal(core.parseAddress('?spare=1&theme=dark').spare, true);
});

test('missing or odd items fall back to what the application means by default', () => {
    const a = core.parseAddress('?pdf=%2Ftmp%2Fa.pdf&gen=12x&page=0&theme=blue&sb=yes&zw=&ptheme=sepia');
    assert.equal(a.gen, -1);
    assert.equal(a.orig, '');
    assert.equal(a.page, null);
    assert.equal(a.theme, 'light');
    assert.equal(a.statusBar, true);
    assert.equal(a.zoom, 'page-width');
    assert.equal(a.zoomWithWindow, true);
    assert.equal(a.ptmode, 'system');
    assert.equal(a.ptheme, '');
    assert.equal(core.parseAddress('').pdf, '');
    assert.equal(core.parseAddress('?page=-2').page, null);
    assert.equal(core.parseAddress('?gen=3&gen=9').gen, 3, 'the first item of a name counts');
});

test('the zoom setting', () => {
    const cases = [
        [undefined, 'page-width'],
        ['page-width', 'page-width'],
        ['Page-Fit', 'page-fit'],
        ['auto', 'auto'],
        ['page-actual', 'page-actual'],
        ['125', '1.25'],
        ['80%', '0.8'],
        ['5', '0.1'],
        ['99999', '10'],
        ['0', 'page-width'],
        ['-50', 'page-width'],
        ['big', 'page-width'],
        ['1e3', 'page-width'],
    ];
    for (const [z, want] of cases) assert.equal(core.zoomValue(z), want, String(z));
});

test('page numbers are kept within the document', () => {
    const cases = [
        [2, 3, 2],
        [0, 3, 1],
        [-4, 3, 1],
        [999, 12, 12],
        ['+7', 12, 7],
        ['abc', 12, null],
        [2, 0, null],
        [2.9, 5, 2],
    ];
    for (const [n, count, want] of cases) assert.equal(core.clampPage(n, count), want, `${n} of ${count}`);
});

test('a captured view comes back as the same view', () => {
    const st = core.viewState({ pageNumber: 4, scale: 'page-width', left: -8.4, top: 700.6 }, { ptheme: 'sepia' });
    assert.deepEqual(st, { v: 1, page: 4, zoom: 'page-width', left: -8, top: 701, ptheme: 'sepia' });
    assert.deepEqual(core.parseViewState(JSON.stringify(st)), { page: 4, zoom: 'page-width', left: -8, top: 701, ptheme: 'sepia' });
    const numeric = core.viewState({ pageNumber: 1, scale: 150 }, { ptheme: 'day' });
    assert.equal(numeric.zoom, '1.5');
    assert.equal(core.parseViewState(numeric).zoom, '1.5');
    assert.equal(core.viewState(null, {}), null, 'nothing to capture before the document shows');
});

test('a view state that does not check is refused or trimmed, never applied as is', () => {
    for (const bad of ['', 'null', '{', '[1,2]', '{"page":0}', '{"page":"x"}', 42, null, undefined]) {
        assert.equal(core.parseViewState(bad), null, String(bad));
    }
    assert.deepEqual(
        core.parseViewState('{"page":2,"zoom":"<img>","left":"1","top":null,"ptheme":"neon"}'),
        { page: 2 }
    );
    assert.deepEqual(core.parseViewState({ page: '3', zoom: '99' }), { page: 3 }, 'a scale above 10 is dropped');
});

test('message bodies', () => {
    assert.deepEqual(core.messages.firstPage(4, 'paint', 3), { action: 'firstpage', gen: 4, kind: 'paint', pages: 3 });
    assert.deepEqual(core.messages.firstPage(4, 'page', 3), { action: 'firstpage', gen: 4, kind: 'page', pages: 3 });
    assert.deepEqual(core.messages.displayed(4, '/a.pdf', '/a.docx'), { action: 'displayed', gen: 4, pdf: '/a.pdf', orig: '/a.docx' });
    assert.deepEqual(core.messages.viewReady(), { action: 'viewready' });
    assert.deepEqual(core.messages.openExternal('https://x.example/'), { action: 'openExternal', url: 'https://x.example/' });
});

test('only web links leave the page', () => {
    for (const url of ['https://example.com/a', 'http://example.com']) assert.ok(core.isWebLink(url), url);
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'qeliz://trash?path=/x', 'https:///x', 'HTTPS://x', '', null]) {
        assert.ok(!core.isWebLink(url), String(url));
    }
});

test('scheme addresses', () => {
    assert.equal(core.pdfAddress('/home/u/a b&c?.pdf'), 'xqpdf://document/?p=%2Fhome%2Fu%2Fa%20b%26c%3F.pdf');
    const p = new URL(core.pdfAddress('/tmp/x#y%.pdf'));
    assert.equal(p.searchParams.get('p'), '/tmp/x#y%.pdf', 'the path survives whole');
    assert.equal(core.engineBase('file:///opt/q/engine/vendor/pdfjs/reader.html?pdf=x', 'xqengine://pdfjs/'), 'xqengine://pdfjs/');
    assert.equal(core.engineBase('xqengine://pdfjs/reader.html?pdf=x', undefined), 'xqengine://pdfjs/');
    assert.equal(
        core.engineBase('file:///opt/q/engine/vendor/pdfjs/reader.html', 'https://evil.example/'),
        'file:///opt/q/engine/vendor/pdfjs/',
        'only the engine scheme is taken from the window'
    );
});

test('page image addresses carry the path whole', () => {
    const u = new URL(core.pageImageAddress('/tmp/a&b=c.pdf', 2, 320));
    assert.equal(u.protocol, 'xqpage:');
    assert.equal(u.searchParams.get('p'), '/tmp/a&b=c.pdf');
    assert.equal(u.searchParams.get('i'), '2');
    assert.equal(u.searchParams.get('w'), '320');
});

test('a load token in the page image address sets each load of a file apart', () => {
    const a = new URL(core.pageImageAddress('/tmp/a.pdf', 0, 160, '4.lq2x'));
    const b = new URL(core.pageImageAddress('/tmp/a.pdf', 0, 160, '5.lq3a'));
    assert.equal(a.searchParams.get('v'), '4.lq2x');
    assert.notEqual(a.href, b.href);
    assert.equal(a.searchParams.get('p'), '/tmp/a.pdf');
});

test('page 1 is given the box pdf.js gives it', () => {
    const letter = { width: 612, height: 792 };
    const a4 = { width: 595.276, height: 841.89 };
    const view = { width: 1340, height: 870 };
    // What pdf.js drew page 1 of these documents at in a 1340-wide reader
    // (its page-width zoom leaves 40 pixels; the sum comes out a hair short
    // of 1300 for Letter).
    const exact = [
        ['letter, page width', letter, 'page-width', 1, [1299, 1682, 1299]],
        ['A4, page width', a4, 'page-width', 1, [1300, 1838, 1300]],
        // A scale: points at 96/72 CSS pixels each.
        ['letter at 150 %', letter, '1.5', 1, [1224, 1584, 1224]],
        ['letter at 100 %, twice the pixels', letter, 'page-actual', 2, [816, 1056, 1632]],
    ];
    for (const [name, page, zoom, ratio, want] of exact) {
        const box = core.firstPageBox(page, zoom, view, ratio);
        assert.deepEqual(box && [box.width, box.height, box.pixels], want, name);
    }
    // The zooms that fit a side: the page takes the view's height (less 5)
    // or width (less 40) within the pixel pdf.js rounds away, its shape kept;
    // "auto" never goes past 125 %.
    const fits = [
        ['page fit, a short view', letter, 'page-fit', { width: 1340, height: 505 }, 'height', 500],
        ['page fit, a narrow view', letter, 'page-fit', { width: 440, height: 2000 }, 'width', 400],
        ['auto, landscape', { width: 792, height: 612 }, 'auto', { width: 2000, height: 500 }, 'height', 495],
        ['auto, portrait in a narrow view', letter, 'auto', { width: 900, height: 870 }, 'width', 860],
        ['auto, portrait in a wide view', letter, 'auto', view, 'width', 1020],
    ];
    for (const [name, page, zoom, v, side, room] of fits) {
        const box = core.firstPageBox(page, zoom, v, 1);
        assert.ok(box, name);
        assert.ok(box[side] === room || box[side] === room - 1, name + ': ' + box[side]);
        assert.ok(Math.abs(box.width / box.height - page.width / page.height) < 0.005, name);
    }
    for (const [name, page, zoom, v] of [
        ['no size', null, 'page-width', view],
        ['an empty page', { width: 0, height: 792 }, 'page-width', view],
        ['a zoom pdf.js does not know', letter, 'page-height-ish', view],
        ['a view with no room', letter, 'page-width', { width: 30, height: 30 }],
    ]) {
        assert.equal(core.firstPageBox(page, zoom, v, 1), null, name);
    }
});

test('page sides snap down to whole device pixels as pdf.js snaps them', () => {
    // The denominator of the ratio as a fraction with at most 8 below.
    for (const [ratio, step] of [[1, 1], [2, 1], [3, 1], [1.5, 2], [1.25, 4], [0.5, 2], [1.75, 4], [0.1, 8]]) {
        assert.equal(core.roundingStep(ratio), step, String(ratio));
    }
    const box = core.firstPageBox({ width: 612, height: 792 }, 'page-width', { width: 1340, height: 870 }, 1.5);
    assert.equal(box.width % 2, 0);
    assert.equal(box.height % 2, 0);
    assert.equal(box.pixels, box.width * 1.5);
});

test('only an opening at page 1 of a document gets the first picture', () => {
    const cases = [
        ['?pdf=%2Ftmp%2Fa.pdf', true],
        ['?pdf=%2Ftmp%2Fa.pdf&page=1', true],
        ['?pdf=%2Ftmp%2Fa.pdf&page=4', false],
        ['?theme=dark', false],
        ['?spare=1&theme=dark', false],
    ];
    for (const [search, wants] of cases) assert.equal(core.wantsFirstPicture(core.parseAddress(search)), wants, search);
    const token = core.loadToken(3, 1700000000123.4);
    assert.equal(token, '3.' + (1700000000123).toString(36));
    const size = new URL(core.pageSizeAddress('/tmp/a&b.pdf', 0, token));
    assert.equal(size.host, 'size');
    assert.deepEqual(['p', 'i', 'w', 'v'].map((k) => size.searchParams.get(k)), ['/tmp/a&b.pdf', '0', null, token]);
    const first = new URL(core.firstPictureAddress('/tmp/a&b.pdf', 1299, '3.x'));
    assert.equal(first.host, 'first');
    assert.deepEqual(['p', 'i', 'w', 'v'].map((k) => first.searchParams.get(k)), ['/tmp/a&b.pdf', '0', '1299', '3.x']);
    assert.equal(first.searchParams.get('h'), null);
    // The box pdf.js lays out names the picture's height and pdf.js's scale.
    const box = core.firstPageBox({ width: 612, height: 792 }, 'page-fit', { width: 1340, height: 717 }, 1);
    assert.deepEqual([box.pixels, box.heightPixels], [550, 711]);
    assert.ok(Math.abs(box.perPoint - 712 / 792) < 1e-9, String(box.perPoint));
    const exact = new URL(core.firstPictureAddress('/tmp/a.pdf', box.pixels, '3.x', box.heightPixels, box.perPoint));
    assert.deepEqual(['w', 'h', 's'].map((k) => exact.searchParams.get(k)), ['550', '711', (712 / 792).toFixed(6)]);
});
