// The group-writer page's keys and sealed records: the keys match an
// independent derivation (OpenSSL's PBKDF2 and HKDF over the same constants),
// blobs open only under their record name, and the page sends what the sync
// service's contract says, for version 2 codes only.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { webcrypto, createHash, createDecipheriv } = require('node:crypto');
const { create, norm, version, syncOrigin, FORMAT } = require('../vendor/pdfjs/groupwriter.js');

const CODE = 'ABCD-EFGH-JKMN-PQ23';
const ORIGIN = 'http://127.0.0.1:9';

function openssl(args) {
    const out = execFileSync('openssl', ['kdf', ...args], { encoding: 'utf8' });
    return out.trim().replace(/:/g, '').toLowerCase();
}

// The key set computed by OpenSSL, not by the page's code.
function referenceKeys(code) {
    const stretched = openssl(['-keylen', '32', '-kdfopt', 'digest:SHA256', '-kdfopt', 'pass:' + norm(code),
        '-kdfopt', 'salt:' + FORMAT.pbkdf2Salt, '-kdfopt', 'iter:' + FORMAT.pbkdf2Iterations, 'PBKDF2']);
    const expand = (label, bytes) => openssl(['-keylen', String(bytes), '-kdfopt', 'digest:SHA256',
        '-kdfopt', 'hexkey:' + stretched, '-kdfopt', 'info:' + label, 'HKDF']);
    return {
        token: 'qm2-' + expand(FORMAT.tokenLabel, 16),
        file: expand(FORMAT.fileKeyLabel, 32),
        title: expand(FORMAT.titleKeyLabel, 32),
    };
}

function openNatively(fileKeyHex, name, blob) {
    const bytes = Buffer.from(blob);
    const decipher = createDecipheriv('aes-256-gcm', Buffer.from(fileKeyHex, 'hex'), bytes.subarray(5, 17));
    decipher.setAAD(Buffer.from('QMRE2|' + name, 'utf8'));
    decipher.setAuthTag(bytes.subarray(bytes.length - 16));
    return Buffer.concat([decipher.update(bytes.subarray(17, bytes.length - 16)), decipher.final()]);
}

// A sync service that records what reaches it.
function recordingService(missing = []) {
    const calls = [];
    const fetch = async (url, init) => {
        calls.push({ url, method: init.method, auth: init.headers.Authorization, type: init.headers['Content-Type'],
            body: init.body });
        const answer = url.endsWith('/v1/missing') ? { missing } : { ok: true };
        return { ok: true, status: 200, json: async () => answer };
    };
    return { calls, fetch };
}

const reference = referenceKeys(CODE);

test('the page derives the same key set as OpenSSL, from any spelling of the code', async () => {
    const writer = create({ crypto: webcrypto, fetch: null, origin: ORIGIN });
    for (const spelling of [CODE, 'abcd efgh jkmn pq23', 'ABCDEFGHJKMNPQ23']) {
        const keys = await writer.keysFor(spelling);
        assert.equal(keys.code, 'ABCDEFGHJKMNPQ23');
        assert.equal(keys.token, reference.token);
        assert.equal(keys.fileKeyHex, reference.file);
        assert.equal(keys.titleKeyHex, reference.title);
    }
    assert.match(reference.token, /^qm2-[0-9a-f]{32}$/);
    for (const notV2 of ['ABCDEFGHJKMNPQ2O', 'ABCDEFGH', 'ABCDE', 'ABCDEFGHJKMNPQ234'])
        assert.equal(await writer.keysFor(notV2), null, notV2);
    assert.deepEqual(['ABCDEFGHJKMNPQ23', 'abcdefgh', 'ABCDEFGHJKMNPQ21', 'ABCDE'].map(version), [2, 1, 0, 0]);
});

test('a sealed blob has the format and opens natively only under its record name', async () => {
    const writer = create({ crypto: webcrypto, fetch: null, origin: ORIGIN });
    const keys = await writer.keysFor(CODE);
    const plain = new TextEncoder().encode('{"name":"Ümlaut ✓"}');
    const blob = await writer.seal(keys, 'group:g1', plain);
    assert.equal(Buffer.from(blob.subarray(0, 5)).toString(), 'QMRE2');
    assert.equal(blob.length, 5 + 12 + plain.length + 16);
    assert.deepEqual(openNatively(reference.file, 'group:g1', blob), Buffer.from(plain));
    assert.throws(() => openNatively(reference.file, 'group:g2', blob));
    assert.equal(await writer.open(keys, 'group:g2', blob), null);
    const again = await writer.seal(keys, 'group:g1', plain);
    assert.notDeepEqual(again.subarray(5, 17), blob.subarray(5, 17)); // a fresh nonce every time
});

test('the writing calls send sealed records to the service with the library as bearer', async () => {
    const service = recordingService();
    const writer = create({ crypto: webcrypto, fetch: service.fetch, origin: ORIGIN + '/' });
    const pdf = Buffer.from('%PDF-1.4 three pages');
    const id = 'doc:sha256:' + createHash('sha256').update(pdf).digest('hex');
    const lib = reference.token;
    await writer.writeGroup(JSON.stringify({ name: 'Case', docs: [id], code: CODE, lib, groupId: 'g1', deleted: false }));
    assert.equal(await writer.publishDoc(JSON.stringify({ id, name: 'a.pdf', pages: 3, b64: pdf.toString('base64'),
        code: CODE, lib })), 'ok');
    await writer.publishThumbs(JSON.stringify({ items: [{ id, b64: 'AAEC' }, { b64: 'AAEC' }], code: CODE, lib }));
    const names = service.calls.map((c) => decodeURIComponent(c.url.slice((ORIGIN + '/v1/records?name=').length)));
    assert.deepEqual(names, ['group:g1', 'docinfo:' + id, id, 'thumb:' + id]);
    for (const call of service.calls) {
        assert.equal(call.method, 'PUT');
        assert.equal(call.auth, 'Bearer ' + lib);
        assert.equal(call.type, 'application/octet-stream');
    }
    const opened = (i) => openNatively(reference.file, names[i], service.calls[i].body);
    assert.deepEqual(JSON.parse(opened(0)), { groupId: 'g1', name: 'Case', docs: [id], deleted: false });
    assert.deepEqual(JSON.parse(opened(1)), { name: 'a.pdf', pages: 3 });
    assert.deepEqual(opened(2), pdf);
    assert.deepEqual(opened(3), Buffer.from([0, 1, 2]));
});

test('nothing is sent for a version 1 code, a foreign library, a wrong id or without a service', async () => {
    const pdf = Buffer.from('%PDF-1.4');
    const id = 'doc:sha256:' + createHash('sha256').update(pdf).digest('hex');
    const cases = [
        ['version 1', { code: 'ABCDEFGH', lib: 'qmr-0123' }, /version 1 pair code/],
        ['another library', { code: CODE, lib: 'qm2-00000000000000000000000000000000' }, /does not belong/],
        ['unusable code', { code: 'ABCDEFGHJKMNPQ2O', lib: reference.token }, /not one/],
    ];
    for (const [what, who, message] of cases) {
        const service = recordingService();
        const writer = create({ crypto: webcrypto, fetch: service.fetch, origin: ORIGIN });
        await assert.rejects(writer.writeGroup(JSON.stringify({ name: 'n', docs: [], groupId: 'g', deleted: false, ...who })),
            message, what);
        await assert.rejects(writer.publishDoc(JSON.stringify({ id, name: 'a.pdf', pages: 1, b64: pdf.toString('base64'), ...who })),
            message, what);
        await assert.rejects(writer.publishThumbs(JSON.stringify({ items: [{ id, b64: 'AA==' }], ...who })), message, what);
        assert.equal(service.calls.length, 0, what);
    }
    const service = recordingService();
    const writer = create({ crypto: webcrypto, fetch: service.fetch, origin: ORIGIN });
    await assert.rejects(writer.publishDoc(JSON.stringify({ id: 'doc:sha256:00', name: 'a.pdf', pages: 1,
        b64: pdf.toString('base64'), code: CODE, lib: reference.token })), /does not match its id/);
    for (const origin of ['http://sync.example.com', 'ftp://127.0.0.1', '', 'https://a.example/path']) {
        const nowhere = create({ crypto: webcrypto, fetch: service.fetch, origin });
        await assert.rejects(nowhere.missingDocs(JSON.stringify({ ids: ['x'], lib: 'qm2-1' })), /No sync service/, origin);
    }
    assert.equal(service.calls.length, 0);
    assert.equal(syncOrigin('https://sync.example.com:8443/'), 'https://sync.example.com:8443');
    assert.equal(syncOrigin('http://[::1]:80'), 'http://[::1]:80');
});

test('the missing-documents query asks once and gives only ids; a bad answer is a failure', async () => {
    const service = recordingService(['b', 7, 'c']);
    const writer = create({ crypto: webcrypto, fetch: service.fetch, origin: ORIGIN });
    assert.deepEqual(await writer.missingDocs(JSON.stringify({ ids: ['a', 'b', 'c', 5], lib: 'qm2-1' })), ['b', 'c']);
    await assert.rejects(writer.missingDocs(JSON.stringify({ ids: ['a'], lib: 'qmr-1' })), /version 1 pair code/);
    assert.equal(service.calls.length, 1);
    assert.equal(service.calls.length, 1);
    assert.equal(service.calls[0].url, ORIGIN + '/v1/missing');
    assert.deepEqual(JSON.parse(service.calls[0].body), { ids: ['a', 'b', 'c'] });
    const broken = create({ crypto: webcrypto, origin: ORIGIN,
        fetch: async () => ({ ok: true, status: 200, json: async () => ({ gone: [] }) }) });
    await assert.rejects(broken.missingDocs(JSON.stringify({ ids: ['a'], lib: 'qm2-1' })), /could not be read/);
    const refusing = create({ crypto: webcrypto, origin: ORIGIN, fetch: async () => ({ ok: false, status: 503 }) });
    await assert.rejects(refusing.missingDocs(JSON.stringify({ ids: ['a'], lib: 'qm2-1' })), /answered 503/);
});
