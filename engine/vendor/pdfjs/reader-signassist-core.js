// The rules of the reader's signing assistant that need no browser: the
// state it reports, the stops an agent hands it (checked against the
// document), the stops the local model found, and the signature picture an
// agent stages on the Sign pad. Loaded as a plain script by reader.html (it
// defines `QmrSignAssistCore`) and required by the unit tests.
(function (root) {
    'use strict';

    const KINDS = { sign: 'sign', signature: 'sign', initial: 'initial', initials: 'initial', date: 'date', text: 'text' };
    const LABEL = { sign: 'Sign', initial: 'Initial', date: 'Date', text: 'Fill in' };
    // Stops beyond this many are not taken: a document has a handful.
    const MAX_STOPS = 200;
    // A staged picture: at most 8 MB of image, as base64.
    const MAX_IMAGE_CHARS = Math.ceil((8 * 1024 * 1024) / 3) * 4 + 32;
    const IMAGE = /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$/;

    // The first `n` characters (code points, so no character is cut in two).
    function cut(text, n) {
        const chars = Array.from(String(text == null ? '' : text));
        return chars.length > n ? chars.slice(0, n).join('') : chars.join('');
    }

    function fraction(v) {
        return typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1 ? v : null;
    }

    function initialState() {
        return {
            open: false,
            detecting: false,
            modelPending: false,
            ocrPending: false,
            detected: false, // a detection run finished for this document
            note: '', // why detection found nothing it could use, when it could not ask
            source: '', // 'detected' or 'agent': where the stops came from
            by: '',
            signer: '',
            stops: [],
        };
    }

    // The state as the application reads it (JSON text). "error" is never a
    // member: the application reads one as the assistant failing.
    function stateText(s) {
        return JSON.stringify({
            open: !!s.open,
            detecting: !!s.detecting,
            modelPending: !!s.modelPending,
            ocrPending: !!s.ocrPending,
            detected: !!s.detected,
            note: String(s.note || ''),
            source: String(s.source || ''),
            by: String(s.by || ''),
            signer: String(s.signer || ''),
            stops: (s.stops || []).map((x) => Object.assign({}, x)),
        });
    }

    // One stop as the assistant keeps it, or null when it names no page of
    // the document. A stop is {page (1-based), kind ("sign", "initial",
    // "date" or "text"; "sign" when missing), label, text, and optionally a
    // box in fractions of the page: x, y from the top left, w, h}.
    function stopOf(raw, pagesCount) {
        if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
        const page = raw.page;
        if (!Number.isInteger(page) || page < 1 || page > pagesCount) return null;
        const kind = KINDS[String(raw.kind || 'sign').toLowerCase()];
        if (!kind) return null;
        const stop = { page, kind, label: cut(raw.label || '', 120), text: cut(raw.text || '', 500) };
        const x = fraction(raw.x);
        const y = fraction(raw.y);
        if (x !== null && y !== null) {
            stop.x = x;
            stop.y = y;
            stop.w = fraction(raw.w) || 0.25;
            stop.h = fraction(raw.h) || 0.05;
        }
        return stop;
    }

    function numbered(stops) {
        stops.sort((a, b) => a.page - b.page || (a.y == null ? 1 : a.y) - (b.y == null ? 1 : b.y));
        return stops.map((s, i) => Object.assign({ id: i + 1 }, s));
    }

    // The stops an agent gave: those on pages of the document, in page order;
    // the others are counted as skipped.
    function agentStops(list, pagesCount) {
        if (!Array.isArray(list)) return { stops: [], skipped: 0 };
        const stops = [];
        let skipped = 0;
        for (const raw of list) {
            const stop = stops.length < MAX_STOPS ? stopOf(raw, pagesCount) : null;
            if (stop) stops.push(stop);
            else skipped++;
        }
        return { stops: numbered(stops), skipped };
    }

    // The stops of the local model's answer ({stops: [{page, kind, text}]},
    // or {error}); `note` says why there are none when it could not ask.
    function detectedStops(answer, pagesCount) {
        const a = answer && typeof answer === 'object' ? answer : {};
        const note = typeof a.error === 'string' ? a.error.trim() : '';
        const list = Array.isArray(a.stops) ? a.stops : Array.isArray(a.result) ? a.result : [];
        const stops = [];
        for (const raw of list) {
            const stop = stopOf(raw && typeof raw === 'object' ? { page: raw.page, kind: raw.kind, text: raw.text } : raw, pagesCount);
            if (stop && stops.length < MAX_STOPS) stops.push(stop);
        }
        return { stops: numbered(stops), note };
    }

    // What the list shows for a stop.
    function stopLine(stop) {
        const what = stop.label || stop.text;
        return LABEL[stop.kind] + (what ? ': ' + what : '');
    }

    function placedByLine(by, signer) {
        const who = String(by || '').trim() || 'Claude';
        const person = String(signer || '').trim();
        return 'Stops placed by ' + who + (person ? ' for ' + person : '') + '. Check each one before you sign.';
    }

    // Why a picture cannot be staged, or '' when it can.
    function stageProblem(img) {
        if (typeof img !== 'string' || !img) return 'no image was given';
        if (img.length > MAX_IMAGE_CHARS) return 'the image is over 8 MB';
        if (!IMAGE.test(img)) return 'the image must be a PNG or JPEG data address';
        return '';
    }

    // Pages without text (scans), the first `limit` of them: read by text
    // recognition before the model is asked.
    function scannedPages(texts, limit) {
        const out = [];
        (texts || []).forEach((t, i) => {
            if (out.length < limit && !String(t || '').trim()) out.push(i + 1);
        });
        return out;
    }

    const api = { cut, initialState, stateText, stopOf, agentStops, detectedStops, stopLine, placedByLine, stageProblem, scannedPages };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrSignAssistCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
