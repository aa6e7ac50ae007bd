// The group-writer page: the online library's own logic. The application
// loads groupwriter.html into a hidden view and calls the four functions
// below, each with one argument, the JSON text of a payload:
//
//   __qmrWriteGroup({name, docs, code, lib, groupId, deleted})   → nothing
//   __qmrMissingDocs({ids, lib})                 → the ids the library lacks
//   __qmrPublishDoc({id, name, pages, b64, code, lib})            → "ok"
//   __qmrPublishThumbs({items: [{id, b64}], code, lib})           → nothing
//
// A failure is a rejected promise with a message. Every record goes to the
// sync service sealed: "QMRE2", a 12-byte random nonce, then the AES-256-GCM
// ciphertext and its 16-byte tag under the library's file key, with the
// authenticated data "QMRE2|" + the record's name, so the service holds
// nothing it can read and a blob opens only under the name it was written
// for. The keys come from the pair code (version 2 codes only); a version 1
// library gets no records: every call rejects, and nothing is sent.
//
// The sync service's origin arrives as the query item "sync" of the page's
// address; the page allows connections to that origin only (a
// Content-Security-Policy it adds before any request) and no other.
//
// Routes (Bearer: the library id):
//   PUT  /v1/records?name=N   body the blob       stores record N
//   POST /v1/missing          {"ids": [...]}      → {"missing": [...]}
// Record names: "group:" + group id, the document id, "docinfo:" + document
// id, "thumb:" + document id.
//
// Loaded as a plain script by groupwriter.html and required by the unit tests.
(function (root) {
    'use strict';

    // The library's format: the same values as the application's own
    // derivation. Changing any of them makes every existing library unreachable.
    const FORMAT = Object.freeze({
        alphabet: 'ABCDEFGHJKMNPQRSTUVWXYZ23456789',
        pbkdf2Salt: 'qmr-pair-v2',
        pbkdf2Iterations: 600000,
        tokenLabel: 'quillmar-library-token',
        fileKeyLabel: 'quillmar-filekey',
        titleKeyLabel: 'quillmar-titlekey',
        magic: 'QMRE2',
    });

    const VERSION_1_REFUSAL = 'This library was made with a version 1 pair code; the online library takes ' +
        'records only from version 2 codes, so nothing was written';

    const utf8 = (text) => new TextEncoder().encode(text);

    function hex(bytes) {
        let out = '';
        for (const b of new Uint8Array(bytes)) out += b.toString(16).padStart(2, '0');
        return out;
    }

    // Full upper-casing, then only A to Z and 0 to 9, in order.
    function norm(code) {
        return String(code).toUpperCase().replace(/[^A-Z0-9]/g, '');
    }

    // 2: 16 characters from the alphabet; 1: 6 to 15 characters; else 0.
    function version(code) {
        const n = norm(code);
        if (n.length === 16) return [...n].every((c) => FORMAT.alphabet.includes(c)) ? 2 : 0;
        return n.length >= 6 && n.length < 16 ? 1 : 0;
    }

    // "https://host[:port]", or "http://" only for a loopback host; else "".
    function syncOrigin(text) {
        const value = typeof text === 'string' ? text.replace(/\/+$/, '') : '';
        const shape = /^(https:\/\/[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|http:\/\/(?:127\.0\.0\.1|localhost|\[::1\]))(?::[0-9]{1,5})?$/i;
        return shape.test(value) ? value : '';
    }

    function decodeBase64(text) {
        const raw = atob(text);
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
        return bytes;
    }

    function parsePayload(payload) {
        let value;
        try {
            value = JSON.parse(payload);
        } catch (e) {
            throw new Error('The request to the library could not be read');
        }
        if (!value || typeof value !== 'object' || Array.isArray(value))
            throw new Error('The request to the library could not be read');
        return value;
    }

    function needString(value, what) {
        if (typeof value !== 'string' || value === '') throw new Error('The request to the library lacks ' + what);
        return value;
    }

    // env: {crypto (a WebCrypto object), fetch, origin}
    function create(env) {
        const subtle = env.crypto.subtle;
        const origin = syncOrigin(env.origin);
        const keySets = new Map(); // normalised code → promise of its keys

        async function deriveKeys(code) {
            const normalised = norm(code);
            const material = await subtle.importKey('raw', utf8(normalised), 'PBKDF2', false, ['deriveBits']);
            const stretched = new Uint8Array(await subtle.deriveBits(
                { name: 'PBKDF2', hash: 'SHA-256', salt: utf8(FORMAT.pbkdf2Salt), iterations: FORMAT.pbkdf2Iterations },
                material, 256));
            const base = await subtle.importKey('raw', stretched, 'HKDF', false, ['deriveBits']);
            stretched.fill(0);
            const expand = async (label, bytes) => new Uint8Array(await subtle.deriveBits(
                { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: utf8(label) }, base, bytes * 8));
            const token = 'qm2-' + hex(await expand(FORMAT.tokenLabel, 16));
            const fileKeyBytes = await expand(FORMAT.fileKeyLabel, 32);
            const titleKeyBytes = await expand(FORMAT.titleKeyLabel, 32);
            const fileKey = await subtle.importKey('raw', fileKeyBytes, 'AES-GCM', false, ['encrypt', 'decrypt']);
            return { code: normalised, token, fileKeyHex: hex(fileKeyBytes), titleKeyHex: hex(titleKeyBytes), fileKey };
        }

        // The key set of a version 2 code; derived once per code.
        function keysFor(code) {
            if (version(code) !== 2) return Promise.resolve(null);
            const normalised = norm(code);
            if (!keySets.has(normalised)) {
                const pending = deriveKeys(normalised);
                pending.catch(() => keySets.delete(normalised));
                keySets.set(normalised, pending);
            }
            return keySets.get(normalised);
        }

        async function seal(keys, name, bytes) {
            const nonce = env.crypto.getRandomValues(new Uint8Array(12));
            const sealed = new Uint8Array(await subtle.encrypt(
                { name: 'AES-GCM', iv: nonce, additionalData: utf8(FORMAT.magic + '|' + name), tagLength: 128 },
                keys.fileKey, bytes));
            const blob = new Uint8Array(5 + 12 + sealed.length);
            blob.set(utf8(FORMAT.magic), 0);
            blob.set(nonce, 5);
            blob.set(sealed, 17);
            return blob;
        }

        // The plaintext bytes of a blob sealed for `name`, or null.
        async function open(keys, name, blob) {
            const bytes = new Uint8Array(blob);
            if (bytes.length <= 33 || new TextDecoder().decode(bytes.subarray(0, 5)) !== FORMAT.magic) return null;
            try {
                return new Uint8Array(await subtle.decrypt(
                    { name: 'AES-GCM', iv: bytes.subarray(5, 17), additionalData: utf8(FORMAT.magic + '|' + name), tagLength: 128 },
                    keys.fileKey, bytes.subarray(17)));
            } catch (e) {
                return null;
            }
        }

        // The keys of the library a writing payload names: only a version 2
        // code whose library id is the payload's gets any.
        async function libraryKeys(p) {
            const lib = needString(p.lib, 'a library id');
            const code = typeof p.code === 'string' ? p.code : '';
            const keys = await keysFor(code);
            if (!keys) {
                throw new Error(version(code) === 1 ? VERSION_1_REFUSAL : 'The pair code is not one the online library can use');
            }
            if (keys.token !== lib) throw new Error('The pair code does not belong to this library');
            return keys;
        }

        async function send(method, path, lib, body, type) {
            if (!origin) throw new Error('No sync service is set up on this computer');
            let response;
            try {
                response = await env.fetch(origin + path, {
                    method,
                    headers: { 'Authorization': 'Bearer ' + lib, 'Content-Type': type },
                    body,
                    cache: 'no-store',
                    credentials: 'omit',
                    redirect: 'error',
                });
            } catch (e) {
                throw new Error('The sync service could not be reached');
            }
            if (!response.ok) throw new Error('The sync service answered ' + response.status);
            return response;
        }

        async function putRecord(keys, lib, name, bytes) {
            const blob = await seal(keys, name, bytes);
            await send('PUT', '/v1/records?name=' + encodeURIComponent(name), lib, blob, 'application/octet-stream');
        }

        async function writeGroup(payload) {
            const p = parsePayload(payload);
            const groupId = needString(p.groupId, 'a group id');
            if (typeof p.name !== 'string') throw new Error('The request to the library lacks a group name');
            if (!Array.isArray(p.docs) || !p.docs.every((d) => typeof d === 'string'))
                throw new Error('The request to the library lacks the member documents');
            const keys = await libraryKeys(p);
            const record = { groupId, name: p.name, docs: p.docs, deleted: p.deleted === true };
            await putRecord(keys, p.lib, 'group:' + groupId, utf8(JSON.stringify(record)));
        }

        async function missingDocs(payload) {
            const p = parsePayload(payload);
            const lib = needString(p.lib, 'a library id');
            // Only version 2 libraries are kept online: a version 1 library
            // has nothing there to ask about.
            if (!lib.startsWith('qm2-')) throw new Error(VERSION_1_REFUSAL);
            const ids = Array.isArray(p.ids) ? p.ids.filter((id) => typeof id === 'string') : [];
            if (ids.length === 0) return [];
            const response = await send('POST', '/v1/missing', lib, JSON.stringify({ ids }), 'application/json');
            let answer;
            try {
                answer = await response.json();
            } catch (e) {
                throw new Error('The sync service gave an answer that could not be read');
            }
            if (!answer || !Array.isArray(answer.missing))
                throw new Error('The sync service gave an answer that could not be read');
            return answer.missing.filter((id) => typeof id === 'string');
        }

        async function publishDoc(payload) {
            const p = parsePayload(payload);
            const id = needString(p.id, 'a document id');
            const b64 = needString(p.b64, 'the document');
            const keys = await libraryKeys(p);
            let bytes;
            try {
                bytes = decodeBase64(b64);
            } catch (e) {
                throw new Error('The document could not be read');
            }
            // The id names the content: anything else would file it wrongly.
            const digest = 'doc:sha256:' + hex(await subtle.digest('SHA-256', bytes));
            if (digest !== id) throw new Error('The document does not match its id');
            const info = { name: typeof p.name === 'string' ? p.name : '', pages: Number.isInteger(p.pages) ? p.pages : 0 };
            // The description first: a document the library counts as present has both.
            await putRecord(keys, p.lib, 'docinfo:' + id, utf8(JSON.stringify(info)));
            await putRecord(keys, p.lib, id, bytes);
            return 'ok';
        }

        async function publishThumbs(payload) {
            const p = parsePayload(payload);
            const keys = await libraryKeys(p);
            const items = Array.isArray(p.items) ? p.items : [];
            const usable = items.filter((item) => item && typeof item.id === 'string' && item.id !== '' &&
                typeof item.b64 === 'string' && item.b64 !== '');
            await Promise.all(usable.map((item) => {
                let bytes;
                try {
                    bytes = decodeBase64(item.b64);
                } catch (e) {
                    return Promise.reject(new Error('A cover thumbnail could not be read'));
                }
                return putRecord(keys, p.lib, 'thumb:' + item.id, bytes);
            }));
        }

        return { origin, keysFor, seal, open, writeGroup, missingDocs, publishDoc, publishThumbs };
    }

    // The page: where it may connect, then the functions the application calls.
    function boot(win) {
        const origin = syncOrigin(new URLSearchParams(win.location.search).get('sync'));
        const policy = win.document.createElement('meta');
        policy.httpEquiv = 'Content-Security-Policy';
        policy.content = "default-src 'none'; connect-src " + (origin || "'none'");
        win.document.head.prepend(policy);
        const writer = create({ crypto: win.crypto, fetch: win.fetch.bind(win), origin });
        win.__qmrWriteGroup = (payload) => writer.writeGroup(payload);
        win.__qmrMissingDocs = (payload) => writer.missingDocs(payload);
        win.__qmrPublishDoc = (payload) => writer.publishDoc(payload);
        win.__qmrPublishThumbs = (payload) => writer.publishThumbs(payload);
        // For the application's own checks of the page's sealing (self-tests);
        // it writes nothing anywhere.
        win.__qmrSealVector = async (code, record, plain) => {
            const keys = await writer.keysFor(code);
            if (!keys) return null;
            const blob = await writer.seal(keys, record, utf8(plain));
            return { code: keys.code, token: keys.token, file_key_hex: keys.fileKeyHex, title_key_hex: keys.titleKeyHex,
                blob_hex: hex(blob), record, blob_plain: plain };
        };
    }

    if (typeof module !== 'undefined' && module.exports) module.exports = { create, norm, version, syncOrigin, hex, FORMAT };
    else boot(root);
})(typeof window !== 'undefined' ? window : globalThis);
