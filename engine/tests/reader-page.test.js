// reader.html itself: its security policy keeps the page off the network and
// admits exactly its own inline script.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const PAGE = fs.readFileSync(path.join(__dirname, '../vendor/pdfjs/reader.html'), 'utf8');

function policy() {
    const m = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(PAGE);
    assert.ok(m, 'reader.html has no Content-Security-Policy');
    const directives = new Map();
    for (const part of m[1].split(';')) {
        const [name, ...values] = part.trim().split(/\s+/);
        if (name) directives.set(name, values);
    }
    return directives;
}

test('nothing may be loaded from the network', () => {
    const csp = policy();
    assert.deepEqual(csp.get('default-src'), ["'none'"]);
    for (const [name, values] of csp) {
        for (const v of values) {
            assert.ok(!/^(https?:|wss?:|\*|.*\.[a-z]{2,}$)/i.test(v), `${name} allows ${v}`);
        }
    }
    assert.ok(!/(src|href)="(https?:)?\/\//i.test(PAGE), 'a resource with a network address');
});

test('every inline script is admitted by its hash and nothing else is', () => {
    const csp = policy();
    const scripts = [...PAGE.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.ok(scripts.length >= 1);
    const hashes = scripts.map((s) => `'sha256-${crypto.createHash('sha256').update(s, 'utf8').digest('base64')}'`);
    const listed = csp.get('script-src').filter((v) => v.startsWith("'sha256-"));
    assert.deepEqual(listed.sort(), hashes.sort(), 'update the hash in reader.html after editing its inline script');
    assert.ok(!csp.get('script-src').includes("'unsafe-inline'"));
    assert.ok(!csp.get('script-src').includes("'unsafe-eval'"));
});

test('the page functions the application calls are defined', () => {
    const js = PAGE + fs.readFileSync(path.join(__dirname, '../vendor/pdfjs/reader.js'), 'utf8');
    for (const name of [
        '__qmrToast', 'qmrToast', '__qmrRestoreView', '__qmrCaptureView', '__qmrThemeAudit', '__qmrScheme',
        '__qmrNightPages', '__qmrPTMode', 'qmrStatusBar', 'qmrZoomWithWin', 'qmrNav', 'pdfViewer',
        '__qmrRailDropIndex', 'qmrPageOpDone',
    ]) {
        assert.match(js, new RegExp('window\\.' + name.replace(/\$/g, '\\$') + '\\s*='), name);
    }
    for (const id of ['pagebox', 'toctgl', 'thumbtgl', 'pagesmenu']) assert.match(PAGE, new RegExp('id="' + id + '"'), id);
});

test('the parts of the page run in one order, together or one by one', () => {
    const dir = path.join(__dirname, '../vendor/pdfjs');
    const together = [...fs.readFileSync(path.join(dir, 'reader-parts.js'), 'utf8').matchAll(/^import '(\.\/[^']+)';$/gm)].map((m) => m[1]);
    const start = fs.readFileSync(path.join(dir, 'reader-start.js'), 'utf8');
    const list = /const PARTS = \[([\s\S]*?)\];/.exec(start);
    assert.ok(list, 'reader-start.js lists the parts');
    const oneByOne = [...list[1].matchAll(/'(\.\/[^']+)'/g)].map((m) => m[1]);
    assert.equal(together[0], './reader.js', 'the viewer first');
    assert.deepEqual(oneByOne, together);
    for (const name of together) assert.ok(fs.existsSync(path.join(dir, name)), name);
    assert.match(PAGE, /<script type="module" src="reader-start.js"><\/script>/);
});
