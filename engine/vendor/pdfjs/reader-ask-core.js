// The rules of the reader's Ask panel that need no browser: the commands it
// sends, which reply belongs to which request, and what the panel shows for
// each page-command reply. Loaded as a plain script by reader.html (it
// defines `QmrAskCore`) and required by the unit tests.
(function (root) {
    'use strict';

    const enc = encodeURIComponent;

    // Commands for the application; every address starts with its literal
    // "qeliz://<verb>" so a scan of the page finds the verb.
    const commands = {
        // A typed request. `pdf` is true when the shown document is a PDF;
        // `sel` lists the pages selected in the thumbnail rail.
        ask: ({ seq, path, text, pageCount, current, selection, pdf }) =>
            'qeliz://pagecmd?op=ask&seq=' + enc(seq) + '&path=' + enc(path || '') + '&text=' + enc(text) +
            '&n=' + enc(pageCount || 0) + '&cur=' + enc(current || 1) + '&sel=' + enc((selection || []).join(',')) +
            (pdf ? '&pdf=1' : ''),
        // The confirm of a preview: runs the plan with that id.
        run: ({ seq, path, id }) =>
            'qeliz://pagecmd?op=run&seq=' + enc(seq) + '&path=' + enc(path || '') + '&id=' + enc(id),
        signStops: (token) => 'qeliz://signstops?token=' + enc(token),
    };

    // Numbers the requests of one page and tells whether a reply still has
    // somebody waiting for it: each request waits for exactly one reply.
    function requestBook() {
        let last = 0;
        const waiting = new Map();
        return {
            start(what) {
                last += 1;
                waiting.set(String(last), what);
                return String(last);
            },
            // The request a reply answers, or null when it answers none
            // (unknown or already answered).
            take(seq) {
                const key = String(seq);
                if (!waiting.has(key)) return null;
                const what = waiting.get(key);
                waiting.delete(key);
                return what;
            },
            pending: () => waiting.size,
        };
    }

    const strings = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);
    const text = (v) => (typeof v === 'string' ? v : '');

    // What the panel shows for a page-command reply: a `kind` and the texts
    // of the entry. Unknown kinds and "asked" for the panel show nothing of
    // their own (the assistant writes its answer).
    function replyView(reply) {
        const r = reply && typeof reply === 'object' ? reply : {};
        switch (r.kind) {
            case 'preview': {
                const note = r.via && r.readAs ? 'Read as \u201c' + text(r.readAs) + '\u201d by ' + text(r.via) + '.' : '';
                return {
                    kind: 'preview',
                    title: text(r.summary),
                    lines: [text(r.detail), note].filter(Boolean),
                    files: strings(r.outputs),
                    parts: strings(r.parts),
                    id: text(r.id),
                };
            }
            case 'clarify':
                return { kind: 'clarify', title: text(r.question), choices: strings(r.options) };
            case 'refuse':
            case 'error':
                return { kind: r.kind, title: text(r.message) };
            case 'done': {
                const files = strings(r.outputs);
                return {
                    kind: 'done',
                    title: files.length === 1 ? 'Made 1 new file:' : 'Made ' + files.length + ' new files:',
                    files,
                };
            }
            case 'asked':
                return r.where === 'panel'
                    ? { kind: 'none' }
                    : { kind: 'asked', title: 'Your question went to the Ask window.' };
            default:
                return { kind: 'none' };
        }
    }

    // What the panel says about a sign-stops answer: each stop's page and
    // what to do there, in page order. A stop is {page, kind, text}; other
    // shapes are skipped.
    function signStopLines(answer) {
        const a = answer && typeof answer === 'object' ? answer : {};
        const list = Array.isArray(a.stops) ? a.stops : Array.isArray(a.result) ? a.result : [];
        const KIND = { sign: 'Sign', date: 'Date', initial: 'Initial' };
        const stops = [];
        for (const s of list) {
            const page = s && Number.isInteger(s.page) && s.page >= 1 ? s.page : 0;
            if (!page) continue;
            stops.push({ page, label: KIND[s.kind] || 'Sign', text: text(s.text) });
        }
        stops.sort((x, y) => x.page - y.page);
        return stops;
    }

    // What the panel shows for a sign-stops answer: the sentence of a run that
    // could not ask the model (never "none found"), else the stops, else the
    // sentence that there are none.
    function signStopsView(answer) {
        const error = answer && typeof answer === 'object' && typeof answer.error === 'string' ? answer.error.trim() : '';
        if (error) return { error, stops: [] };
        const stops = signStopLines(answer);
        return { error: '', stops, none: stops.length ? '' : 'No places to sign, date or initial were found.' };
    }

    // The page texts the sign-stops run reads: one object per page with its
    // number and text, as JSON.
    function pagesOut(texts) {
        return JSON.stringify({ pages: texts.map((t, i) => ({ page: i + 1, text: String(t || '') })) });
    }

    const api = { commands, requestBook, replyView, signStopLines, signStopsView, pagesOut };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrAskCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
