// Sharing the reader's document online: a link anyone can open, kept
// current when the document changes. The page never uploads anything
// itself: it asks the application ("shareCreate", "shareRevise",
// "shareRevoke") and the application answers through `_nativeAnswer`. The
// delete tokens stay with the application; the page keeps only its list of
// links (localStorage "qmrOnlineShares", newest first) to know which link a
// document already has.
//
// In a hidden share reader (window.__qmrBgSync) the page shows nothing: once
// the document is attached it sends the present bytes as the next revision
// of every link of this document whose bytes differ, and ends with exactly
// one "bgSyncDone".
//
// Loaded as a plain script by reader.html after reader-account.js (it
// defines `QuillmarShareOnline` and `QuillmarSharesOverlay`; reader.js hands
// it the document with `_attach`) and required by the unit tests, which give
// `create` their own window, storage, messages and view.
(function (root) {
    'use strict';

    const STORE_KEY = 'qmrOnlineShares';
    const KEEP_RECORDS = 200;
    const TITLE_MAX = 200;
    const DEFAULT_MAX_BYTES = 50000000;
    const SHARE_ID = /^[A-Za-z0-9]{5,10}$/;
    const HEX_HASH = /^[0-9a-f]{64}$/;

    const TEXT = {
        notSetUp: 'Sharing online is not set up on this computer.',
        noDocument: 'Open a document to share it.',
        tooLarge: 'This document is larger than 50 MB and cannot be shared online.',
        unreadable: 'The document could not be read, so it was not shared.',
        shareFailed: 'The document could not be shared online.',
        stopFailed: 'Sharing could not be stopped. The link still works.',
        heading: 'Share Online',
        titleLabel: 'Title',
        share: 'Share',
        cancel: 'Cancel',
        changed: 'This document changed since you shared it.',
        update: 'Update the Link',
        makeNew: 'Make a New Link',
        remember: 'Remember my choice',
        uploading: 'Uploading\u2026',
        copy: 'Copy Link',
        done: 'Done',
        close: 'Close',
        copied: 'Link copied.',
        copyFailed: 'Could not copy the link.',
        listHeading: 'Shared Online',
        empty: 'You have not shared any documents online yet.',
        stop: 'Stop Sharing',
        stopAsk: (title) => 'Stop sharing \u201c' + title + '\u201d? The link will stop working.',
        stopped: (title) => 'Stopped sharing \u201c' + title + '\u201d.',
        sharedOn: (date) => 'Shared ' + date,
        bgToast: 'Shared link updated to this version.',
    };

    function text(value) {
        return typeof value === 'string' ? value : '';
    }

    function count(value) {
        return typeof value === 'number' && Number.isFinite(value) ? value : 0;
    }

    function hex(buffer) {
        let out = '';
        for (const byte of new Uint8Array(buffer)) out += byte.toString(16).padStart(2, '0');
        return out;
    }

    // The lower-case hex SHA-256 of bytes or of a text's UTF-8.
    async function sha256Hex(subtle, data) {
        if (!subtle) throw new Error('no WebCrypto here');
        const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
        return hex(await subtle.digest('SHA-256', bytes));
    }

    // The items of the reader's address that name the document.
    function addressOf(search) {
        const params = new URLSearchParams(text(search));
        const pdf = params.get('pdf') || '';
        return { path: params.get('orig') || pdf, docid: params.get('docid') || '' };
    }

    // The title a new link gets unless the person gives one: the file's name
    // without ".pdf".
    function defaultTitle(path) {
        const name = text(path).split('/').pop() || '';
        return name.replace(/\.pdf$/i, '') || name;
    }

    function cutTitle(title) {
        return Array.from(text(title).trim()).slice(0, TITLE_MAX).join('');
    }

    // A record as it is kept: only the known fields, so nothing else (a delete
    // token above all) is ever written, whatever an answer or an old list held.
    function cleanRecord(r) {
        if (!r || typeof r !== 'object' || typeof r.id !== 'string' || !SHARE_ID.test(r.id)) return null;
        return {
            id: r.id,
            url: text(r.url),
            title: text(r.title),
            srcKey: text(r.srcKey),
            pathKey: text(r.pathKey),
            at: count(r.at),
            rev: count(r.rev),
            bytesHash: text(r.bytesHash),
        };
    }

    // Whether a record is a link of the document with these keys. Both with a
    // document id: the ids decide (a different document saved at the same
    // place is not this one); otherwise the place does.
    function recordMatches(record, keys) {
        if (record.srcKey && keys.srcKey) return record.srcKey === keys.srcKey;
        return !!record.pathKey && record.pathKey === keys.pathKey;
    }

    // An answer from the application, whatever it sent, as
    // { ok, status, message, id, url, rev, bytesHash }.
    function readAnswer(answer) {
        let value = answer;
        if (typeof value === 'string') {
            try {
                value = JSON.parse(value);
            } catch (e) {
                value = null;
            }
        }
        if (!value || typeof value !== 'object') return { ok: false, status: -1, message: '' };
        return {
            ok: value.ok === true,
            status: typeof value.status === 'number' ? value.status : value.ok === true ? 200 : -1,
            message: text(value.message),
            id: text(value.id),
            url: text(value.url),
            rev: count(value.rev),
            bytesHash: HEX_HASH.test(text(value.bytesHash)) ? value.bytesHash : '',
        };
    }

    // env: {
    //   win       the window: QUILLMAR, QuillmarAccount, location, the
    //             __qmrIdentityAsk / __qmrBgSync flags, __qmrBgSaid, __qmrToast
    //   post      a message to the application
    //   storage   localStorage
    //   subtle    WebCrypto's digest
    //   now       milliseconds since 1970
    //   view      what the person sees (makeView below in the page)
    // }
    // Gives { share, overlay }: the page's QuillmarShareOnline and
    // QuillmarSharesOverlay.
    function create(env) {
        const win = env.win || {};
        const post = env.post;
        const storage = env.storage || null;
        const subtle = env.subtle || null;
        const now = env.now || (() => Date.now());
        const view = env.view;

        let documentHooks = null;
        let facts = null; // the promise of the attached document's hash, size and keys
        let running = null;
        let bgStarted = false;
        let sequence = 0;
        const answers = new Map(); // req → settle
        const identityWaits = new Map(); // n → settle

        const background = () => win.__qmrBgSync === true;

        function nonce(prefix) {
            sequence += 1;
            const random = Math.floor(Math.random() * 36 ** 6).toString(36);
            return prefix + now().toString(36) + sequence.toString(36) + random;
        }

        function toast(message, bad) {
            if (background()) return;
            const show = (documentHooks && documentHooks.toast) || win.__qmrToast;
            if (typeof show === 'function') show(message, bad);
        }

        function said(step) {
            if (!Array.isArray(win.__qmrBgSaid)) win.__qmrBgSaid = [];
            win.__qmrBgSaid.push(step);
        }

        function online() {
            const quillmar = win.QUILLMAR;
            const settings = quillmar && typeof quillmar === 'object' ? quillmar.online : null;
            return settings && typeof settings === 'object' && settings.enabled !== false ? settings : null;
        }

        function maxBytes(settings) {
            const limit = settings.maxBytes;
            return typeof limit === 'number' && limit > 0 ? limit : DEFAULT_MAX_BYTES;
        }

        function signedIn() {
            const account = win.QuillmarAccount;
            return !!account && account.signedIn === true;
        }

        function hook(name, fallback) {
            try {
                return documentHooks && typeof documentHooks[name] === 'function' ? documentHooks[name]() : fallback;
            } catch (e) {
                return fallback;
            }
        }

        // ---- the list of links ----------------------------------------------

        function loadRecords() {
            let list;
            try {
                list = JSON.parse((storage && storage.getItem(STORE_KEY)) || '[]');
            } catch (e) {
                return [];
            }
            return Array.isArray(list) ? list.map(cleanRecord).filter(Boolean) : [];
        }

        function saveRecords(list) {
            try {
                const kept = list.map(cleanRecord).filter(Boolean).slice(0, KEEP_RECORDS);
                storage.setItem(STORE_KEY, JSON.stringify(kept));
            } catch (e) {
                console.error('QuillmarShareOnline: the list of links could not be kept', e);
            }
        }

        // Puts the record first (it is the newest), replacing one with its id.
        function upsertRecord(record) {
            saveRecords([record, ...loadRecords().filter((r) => r.id !== record.id)]);
        }

        function removeRecord(id) {
            saveRecords(loadRecords().filter((r) => r.id !== id));
        }

        // ---- the document ---------------------------------------------------

        // Its hash, size, keys and default title, read once per document.
        function documentFacts() {
            if (!facts) {
                const reading = (async () => {
                    const address = addressOf(win.location && win.location.search);
                    const bytes = await documentHooks.bytes();
                    if (!(bytes instanceof Uint8Array)) throw new Error('the document gave no bytes');
                    const [bytesHash, srcHash, pathHash] = await Promise.all([
                        sha256Hex(subtle, bytes),
                        address.docid ? sha256Hex(subtle, 'qmrdoc:v2:' + address.docid) : '',
                        sha256Hex(subtle, 'qmrdoc:v1:' + address.path),
                    ]);
                    return {
                        size: bytes.length,
                        bytesHash,
                        srcKey: srcHash.slice(0, 40),
                        pathKey: pathHash.slice(0, 40),
                        title: cutTitle(defaultTitle(address.path)),
                    };
                })();
                facts = reading;
                // A failed read is tried again next time.
                reading.catch(() => {
                    if (facts === reading) facts = null;
                });
            }
            return facts;
        }

        // ---- asking the application -----------------------------------------

        function ask(action, fields) {
            const req = nonce('r');
            return new Promise((settle) => {
                answers.set(req, settle);
                post(Object.assign({ action, req }, fields));
            });
        }

        function askIdentity() {
            const n = nonce('i');
            return new Promise((settle) => {
                identityWaits.set(n, settle);
                post({ action: 'identityAsk', n });
            });
        }

        // ---- sharing --------------------------------------------------------

        function copyLink(url) {
            post({ action: 'clipboard', text: url });
        }

        // The link goes on the clipboard and shows in the panel.
        function handOut(url, outcome) {
            copyLink(url);
            view.link(url, () => copyLink(url));
            return { outcome, url };
        }

        async function createLink(title, doc) {
            view.progress(TEXT.uploading);
            const answer = await ask('shareCreate', { title });
            if (!answer.ok || !SHARE_ID.test(answer.id) || !answer.url) {
                view.failed(answer.message || TEXT.shareFailed);
                return { outcome: 'failed', status: answer.ok ? -1 : answer.status };
            }
            upsertRecord({
                id: answer.id,
                url: answer.url,
                title,
                srcKey: doc.srcKey,
                pathKey: doc.pathKey,
                at: now(),
                rev: answer.rev || 1,
                bytesHash: answer.bytesHash || doc.bytesHash,
            });
            post({ action: 'shareWatch', id: answer.id });
            post({ action: 'stat', id: 'share.uploaded', flow: 'share', step: 'uploaded' });
            return handOut(answer.url, 'created');
        }

        async function reviseLink(record, doc) {
            view.progress(TEXT.uploading);
            const answer = await ask('shareRevise', { id: record.id });
            if (!answer.ok) {
                // The link is gone on the service: keeping it would send every
                // later share of this document to a dead link.
                if (answer.status === 404) {
                    removeRecord(record.id);
                    post({ action: 'shareUnwatch', id: record.id });
                }
                view.failed(answer.message || TEXT.shareFailed);
                return { outcome: 'failed', status: answer.status };
            }
            upsertRecord(
                Object.assign({}, record, {
                    rev: answer.rev || record.rev + 1,
                    bytesHash: answer.bytesHash || doc.bytesHash,
                    at: now(),
                })
            );
            post({ action: 'stat', id: 'share.uploaded', flow: 'share', step: 'uploaded' });
            return handOut(record.url, 'revised');
        }

        // Which way a changed document goes: the remembered choice, or the
        // person's answer in the page (null when they turned away).
        async function changedChoice(settings) {
            if (settings.changed === 'update' || settings.changed === 'new') return settings.changed;
            const answer = await view.askChanged();
            if (!answer || (answer.value !== 'update' && answer.value !== 'new')) return null;
            if (answer.remember) {
                const at = now();
                settings.changed = answer.value;
                settings.changedAt = at;
                post({ action: 'shareChanged', value: answer.value, at });
            }
            return answer.value;
        }

        async function runShare(options) {
            const settings = online();
            if (!settings) {
                toast(TEXT.notSetUp);
                return { outcome: 'not-set-up' };
            }
            if (!documentHooks || hook('isOpen', false) !== true) {
                toast(TEXT.noDocument);
                return { outcome: 'no-document' };
            }
            if (!signedIn()) {
                post({ action: 'acct-signin' });
                return { outcome: 'sign-in' };
            }
            // The application explains a held share itself.
            if (win.__qmrIdentityAsk === true && (await askIdentity())) return { outcome: 'held' };
            let doc;
            try {
                doc = await documentFacts();
            } catch (e) {
                toast(TEXT.unreadable, true);
                return { outcome: 'unreadable' };
            }
            if (doc.size > maxBytes(settings)) {
                toast(TEXT.tooLarge, true);
                return { outcome: 'too-large' };
            }
            let title = doc.title;
            if (options && options.settingsFirst === true) {
                const chosen = await view.settings(title);
                if (chosen === null || chosen === undefined) return { outcome: 'cancelled' };
                title = cutTitle(chosen) || title;
            }
            const matching = loadRecords().filter((r) => recordMatches(r, doc));
            const same = matching.find((r) => r.bytesHash === doc.bytesHash);
            if (same) return handOut(same.url, 'existing');
            if (matching.length) {
                const choice = await changedChoice(settings);
                if (!choice) {
                    view.close();
                    return { outcome: 'cancelled' };
                }
                if (choice === 'update') return reviseLink(matching[0], doc);
            }
            return createLink(title, doc);
        }

        // ---- background mode ------------------------------------------------

        async function syncInBackground() {
            said('attached');
            let doc;
            try {
                doc = await documentFacts();
            } catch (e) {
                said('unreadable');
                return { ok: false, status: -1 };
            }
            said('hashed');
            const matching = loadRecords().filter((r) => recordMatches(r, doc));
            if (!matching.length) {
                said('no record');
                return { skipped: 'no share record' };
            }
            const stale = matching.filter((r) => r.bytesHash !== doc.bytesHash);
            if (!stale.length) {
                said('unchanged');
                return { unchanged: true };
            }
            let revised = 0;
            let lastRev = null;
            let failure = null;
            for (const record of stale) {
                said('revise ' + record.id);
                const answer = await ask('shareRevise', { id: record.id });
                if (answer.ok) {
                    const rev = answer.rev || record.rev + 1;
                    const kept = loadRecords().find((r) => r.id === record.id) || record;
                    const bytesHash = answer.bytesHash || doc.bytesHash;
                    upsertRecord(Object.assign({}, kept, { rev, bytesHash, at: now() }));
                    revised += 1;
                    lastRev = rev;
                    said('revised ' + record.id);
                } else if (answer.status === 404) {
                    removeRecord(record.id);
                    post({ action: 'shareUnwatch', id: record.id });
                    said('gone ' + record.id);
                } else {
                    if (!failure) failure = answer;
                    said('failed ' + record.id + ' ' + answer.status);
                }
            }
            if (revised) post({ action: 'bgToast', msg: TEXT.bgToast });
            if (failure) return { ok: false, status: failure.status };
            // Every differing link had been stopped elsewhere: nothing was sent.
            return lastRev === null ? { skipped: 'every link of this document was stopped' } : { ok: true, rev: lastRev };
        }

        function startBackground() {
            if (bgStarted) return;
            bgStarted = true;
            syncInBackground()
                .catch((e) => {
                    console.error('QuillmarShareOnline: the background update failed', e);
                    return { ok: false, status: -1 };
                })
                .then((result) => {
                    said('done');
                    post({ action: 'bgSyncDone', result: JSON.stringify(result) });
                });
        }

        // ---- the list of links, for the overlay -----------------------------

        async function stopSharing(id) {
            const record = loadRecords().find((r) => r.id === id);
            if (!record) return { ok: true };
            const answer = await ask('shareRevoke', { id });
            if (!answer.ok && answer.status !== 404) return { ok: false, message: answer.message || TEXT.stopFailed };
            removeRecord(id);
            post({ action: 'shareUnwatch', id });
            toast(TEXT.stopped(record.title || record.url));
            return { ok: true };
        }

        const overlayModel = { list: loadRecords, copy: copyLink, stop: stopSharing };

        const share = {
            // From reader.js once its document is loaded: { bytes, pages,
            // isOpen, toast }.
            _attach(hooks) {
                documentHooks = hooks && typeof hooks === 'object' ? hooks : null;
                facts = null;
                if (documentHooks && background()) startBackground();
            },
            // Shares the document (a menu of the application asks): hands out
            // its link, making or updating it first when needed. Settles with
            // { outcome, url?, status? } once the flow ends.
            shareCurrent(options) {
                if (background()) return Promise.resolve({ outcome: 'background' });
                if (running) {
                    view.focus();
                    return running;
                }
                running = runShare(options).finally(() => (running = null));
                return running;
            },
            // Reads the document's hash ahead, so a share that follows is quick.
            prefetch() {
                if (!documentHooks || hook('isOpen', false) !== true) return Promise.resolve(false);
                return documentFacts().then(
                    () => true,
                    () => false
                );
            },
            _hostChanged(value, at) {
                const settings = online();
                if (!settings) return;
                settings.changed = value === 'update' || value === 'new' ? value : '';
                settings.changedAt = typeof at === 'number' && Number.isFinite(at) ? at : 0;
            },
            _nativeAnswer(req, answer) {
                const settle = answers.get(String(req));
                if (!settle) return; // an answer nobody waits for (another page's, or late)
                answers.delete(String(req));
                settle(readAnswer(answer));
            },
            _identityAnswer(n, held) {
                const settle = identityWaits.get(String(n));
                if (!settle) return;
                identityWaits.delete(String(n));
                settle(held === true);
            },
            _copyDone(ok) {
                const message = ok === true ? TEXT.copied : TEXT.copyFailed;
                if (!view.copied(message)) toast(message, ok !== true);
            },
        };

        const overlay = {
            // Shows the person's shared links; false in a hidden share reader.
            open() {
                if (background()) return false;
                view.openShares(overlayModel);
                return true;
            },
            close() {
                view.closeShares();
            },
        };

        return { share, overlay };
    }

    // ---- what the person sees ----------------------------------------------

    // The share panel and the overlay of shared links, made on first use. All
    // their text goes in as textContent.
    function makeView(doc) {
        let panel = null;
        let panelBody = null;
        let panelState = '';
        let settleQuestion = null;
        let panelReturn = null;
        let overlayBox = null;
        let overlayReturn = null;

        function make(tag, props, children) {
            const el = doc.createElement(tag);
            for (const [key, value] of Object.entries(props || {})) {
                if (key === 'text') el.textContent = value;
                else if (key === 'className') el.className = value;
                else if (key === 'onclick') el.addEventListener('click', value);
                else if (key in el && key !== 'role') el[key] = value;
                else el.setAttribute(key, value);
            }
            for (const child of children || []) el.append(child);
            return el;
        }

        function button(id, label, onclick, className) {
            const props = { type: 'button', className: className || '', text: label, onclick };
            if (id) props.id = id;
            return make('button', props);
        }

        function answerQuestion(value) {
            const settle = settleQuestion;
            settleQuestion = null;
            if (settle) settle(value);
        }

        function hidePanel() {
            answerQuestion(null);
            if (!panel || panel.hidden) return;
            panel.hidden = true;
            panelState = '';
            const back = panelReturn;
            panelReturn = null;
            if (back && back.isConnected && typeof back.focus === 'function') back.focus();
        }

        function ensurePanel() {
            if (panel) return;
            panelBody = make('div', { id: 'shareOnlineBody' });
            const props = {
                id: 'shareOnlinePanel',
                role: 'dialog',
                tabIndex: -1,
                'aria-labelledby': 'shareOnlineHeading',
            };
            panel = make('section', props, [make('h2', { id: 'shareOnlineHeading', text: TEXT.heading }), panelBody]);
            panel.hidden = true;
            panel.addEventListener('keydown', (ev) => {
                if (ev.key !== 'Escape' || panelState === 'progress') return;
                ev.preventDefault();
                ev.stopPropagation();
                hidePanel();
            });
            doc.body.append(panel);
        }

        function showPanel(state, children, focus) {
            ensurePanel();
            if (panel.hidden) panelReturn = doc.activeElement;
            answerQuestion(null);
            panelState = state;
            panel.dataset.state = state;
            panelBody.replaceChildren(...children);
            panel.hidden = false;
            if (focus) focus.focus();
        }

        function question(state, children, focus) {
            return new Promise((settle) => {
                showPanel(state, children, focus);
                settleQuestion = settle;
            });
        }

        function settings(title) {
            const name = make('input', { id: 'shareOnlineName', type: 'text', value: title, maxLength: TITLE_MAX });
            const submit = () => answerQuestion(name.value);
            name.addEventListener('keydown', (ev) => {
                if (ev.key === 'Enter') {
                    ev.preventDefault();
                    submit();
                }
            });
            const label = make('label', { htmlFor: 'shareOnlineName', text: TEXT.titleLabel });
            const row = make('div', { className: 'share-online-buttons' }, [
                button('shareOnlineCancel', TEXT.cancel, hidePanel),
                button('shareOnlineShare', TEXT.share, submit, 'share-online-main'),
            ]);
            const chosen = question('settings', [label, name, row], name);
            name.select();
            return chosen;
        }

        function askChanged() {
            const remember = make('input', { id: 'shareOnlineRemember', type: 'checkbox' });
            const choose = (value) => answerQuestion({ value, remember: remember.checked });
            const update = button('shareOnlineUpdate', TEXT.update, () => choose('update'), 'share-online-main');
            return question(
                'changed',
                [
                    make('p', { id: 'shareOnlineChanged', text: TEXT.changed }),
                    make('label', { className: 'share-online-check' }, [
                        remember,
                        doc.createTextNode(' ' + TEXT.remember),
                    ]),
                    make('div', { className: 'share-online-buttons' }, [
                        button('shareOnlineNew', TEXT.makeNew, () => choose('new')),
                        update,
                    ]),
                ],
                update
            );
        }

        function progress(message) {
            showPanel('progress', [make('p', { id: 'shareOnlineProgress', role: 'status', text: message })], null);
            panel.focus();
        }

        function link(url, onCopy) {
            const copy = button('shareOnlineCopy', TEXT.copy, () => onCopy(url), 'share-online-main');
            showPanel(
                'link',
                [
                    make('p', { id: 'shareOnlineLink', className: 'share-online-url', text: url }),
                    make('p', { id: 'shareOnlineStatus', role: 'status', 'aria-live': 'polite' }),
                    make('div', { className: 'share-online-buttons' }, [
                        button('shareOnlineDone', TEXT.done, hidePanel),
                        copy,
                    ]),
                ],
                copy
            );
        }

        function failed(message) {
            const close = button('shareOnlineClose', TEXT.close, hidePanel);
            showPanel(
                'failed',
                [
                    make('p', { id: 'shareOnlineError', role: 'alert', text: message }),
                    make('div', { className: 'share-online-buttons' }, [close]),
                ],
                close
            );
        }

        // Shows a copy result in the panel when it shows a link; false otherwise.
        function copied(message) {
            if (!panel || panel.hidden || panelState !== 'link') return false;
            const status = doc.getElementById('shareOnlineStatus');
            if (!status) return false;
            status.textContent = message;
            return true;
        }

        function focusPanel() {
            if (panel && !panel.hidden) {
                const first = panel.querySelector('input, button') || panel;
                first.focus();
            }
        }

        function sharedDate(at) {
            if (!at) return '';
            try {
                return new Date(at).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
            } catch (e) {
                return '';
            }
        }

        // Escape closes the overlay wherever the focus is.
        function sharesKey(ev) {
            if (ev.key !== 'Escape') return;
            ev.preventDefault();
            ev.stopPropagation();
            closeShares();
        }

        function closeShares() {
            if (!overlayBox) return;
            doc.removeEventListener('keydown', sharesKey, true);
            overlayBox.remove();
            overlayBox = null;
            const back = overlayReturn;
            overlayReturn = null;
            if (back && back.isConnected && typeof back.focus === 'function') back.focus();
        }

        function openShares(model) {
            if (overlayBox) closeShares();
            overlayReturn = doc.activeElement;
            const list = make('div', { id: 'sharesList' });
            const close = button('sharesClose', TEXT.close, closeShares);

            function render(focusAt) {
                const records = model.list();
                if (!records.length) {
                    list.replaceChildren(make('p', { id: 'sharesEmpty', text: TEXT.empty }));
                    close.focus();
                    return;
                }
                list.replaceChildren(...records.map(row));
                const rows = list.querySelectorAll('.shares-row');
                const at = Math.min(focusAt || 0, rows.length - 1);
                if (focusAt !== undefined) rows[at].querySelector('.shares-copy').focus();
            }

            function row(record, index) {
                const title = record.title || record.url;
                const actions = make('div', { className: 'shares-actions' });
                const error = make('p', { className: 'shares-error', role: 'alert' });
                error.hidden = true;
                // The row's buttons say which link they act on.
                const described = (b) => (b.setAttribute('aria-describedby', 'sharesTitle-' + record.id), b);
                const plain = () => {
                    actions.replaceChildren(
                        described(button('', TEXT.copy, () => model.copy(record.url), 'shares-copy')),
                        described(button('', TEXT.stop, confirmStop, 'shares-stop'))
                    );
                };
                function confirmStop() {
                    error.hidden = true;
                    const confirm = button('', TEXT.stop, stop, 'shares-confirm');
                    const cancel = button('', TEXT.cancel, () => {
                        plain();
                        actions.querySelector('.shares-stop').focus();
                    }, 'shares-cancel');
                    const question = make('p', { className: 'shares-ask', text: TEXT.stopAsk(title) });
                    actions.replaceChildren(question, cancel, confirm);
                    cancel.focus();
                }
                async function stop() {
                    for (const b of actions.querySelectorAll('button')) b.disabled = true;
                    const result = await model.stop(record.id);
                    if (!overlayBox) return;
                    if (result.ok) {
                        render(index);
                        return;
                    }
                    plain();
                    error.textContent = result.message;
                    error.hidden = false;
                    actions.querySelector('.shares-stop').focus();
                }
                plain();
                const item = make('div', { className: 'shares-row', role: 'listitem' }, [
                    make('div', { className: 'shares-title', id: 'sharesTitle-' + record.id, text: title }),
                    make('div', { className: 'shares-link', text: record.url }),
                    make('div', { className: 'shares-date', text: TEXT.sharedOn(sharedDate(record.at)) }),
                    actions,
                    error,
                ]);
                item.dataset.id = record.id;
                return item;
            }

            list.setAttribute('role', 'list');
            const boxProps = {
                className: 'shares-box',
                role: 'dialog',
                'aria-modal': 'true',
                'aria-labelledby': 'sharesHeading',
            };
            const box = make('div', boxProps, [
                make('div', { className: 'shares-head' }, [
                    make('h2', { id: 'sharesHeading', text: TEXT.listHeading }),
                    close,
                ]),
                list,
            ]);
            overlayBox = make('div', { id: 'sharesOverlay' }, [box]);
            overlayBox.addEventListener('click', (ev) => {
                if (ev.target === overlayBox) closeShares();
            });
            doc.addEventListener('keydown', sharesKey, true);
            doc.body.append(overlayBox);
            render();
            close.focus();
        }

        return {
            settings,
            askChanged,
            progress,
            link,
            failed,
            copied,
            close: hidePanel,
            focus: focusPanel,
            openShares,
            closeShares,
        };
    }

    if (typeof module !== 'undefined' && module.exports) {
        module.exports = { create, makeView, recordMatches, readAnswer, TEXT };
        return;
    }
    const post = (body) => {
        const handlers = root.webkit && root.webkit.messageHandlers;
        if (handlers && handlers.quillmar) handlers.quillmar.postMessage(body);
    };
    let storage = null;
    try {
        storage = root.localStorage;
    } catch (e) {
        storage = null;
    }
    // The view is made on first use, when the page has its body.
    let pageView = null;
    const view = new Proxy(
        {},
        {
            get: (_, name) => (...args) => {
                pageView = pageView || makeView(root.document);
                return pageView[name](...args);
            },
        }
    );
    const made = create({ win: root, post, storage, subtle: root.crypto && root.crypto.subtle, view });
    root.QuillmarShareOnline = made.share;
    root.QuillmarSharesOverlay = made.overlay;
})(typeof window !== 'undefined' ? window : globalThis);
