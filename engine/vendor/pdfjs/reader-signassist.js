// The reader's signing assistant, as agents and the application reach it.
// It lives in the Ask panel, beside "Find where to sign": opening it lists
// the places to sign, date or initial, found the same way (the page texts,
// scanned pages read first, go to the local model through "signstops"), or
// the stops an agent handed over. Stops are shown in the list and outlined
// on their pages; the person signs through Sign mode. Nothing here saves.
//
// What the application calls (all guarded there):
//   serializeB64()                the document with its live annotations, as
//                                 the annotation save makes it, in base64
//   QuillmarSignAssist.open()     opens the assistant (and detects once)
//   QuillmarSignAssist.agentStops(stops, {signer, by})
//                                 shows an agent's stops; resolves to
//                                 {ok, placed, skipped} or {ok: false, error}
//   __qmrSaState()                the assistant's state as JSON text
//   __qmrStageSignature(img, signer)
//                                 puts a picture on the Sign pad for the
//                                 person to check; JSON text of {ok, …}
import { savedDocumentBase64 } from './reader-forms.js';

const core = window.QmrSignAssistCore;
const viewer = () => window.pdfViewer;
const pagesCount = () => (viewer() && viewer().pagesCount) || 0;

// How long a page's text recognition and the model's answer may take before
// the assistant stops waiting for them.
const OCR_WAIT_MS = 60000;
const MODEL_WAIT_MS = 160000;
const OCR_PAGES = 5;

let state = core.initialState();
let runSeq = 0;
let modelToken = '';
let modelTimer = 0;
let entry = null; // the assistant's entry in the Ask panel

function el(tag, props, children) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const c of children || []) e.append(c);
    return e;
}

// ---- the document as the annotation save makes it

window.serializeB64 = async () => {
    const v = viewer();
    if (!v || !v.pdfDocument) return '';
    // A text box being typed into is finished first, as the save does.
    const container = document.getElementById('viewerContainer');
    if (document.activeElement && container && container.contains(document.activeElement)) document.activeElement.blur();
    return savedDocumentBase64(v.pdfDocument);
};

// ---- the list in the Ask panel and the outlines on the pages

function goTo(page) {
    const v = viewer();
    if (v) v.currentPageNumber = page;
}

function signNow() {
    const sign = document.getElementById('signbtn');
    if (sign && !sign.disabled && sign.getAttribute('aria-pressed') !== 'true') sign.click();
}

function render() {
    const panel = window.qmrAskPanel;
    if (!state.open || !panel) return;
    if (!entry || !entry.isConnected) {
        entry = el('div', { className: 'askentry asksign', id: 'sa-entry' });
        entry.setAttribute('aria-label', 'Signing assistant');
        panel.output.append(entry);
    }
    const rows = [el('div', { className: 'asktitle', textContent: 'Signing assistant' })];
    if (state.detecting || state.ocrPending || state.modelPending) {
        const what = state.ocrPending ? 'Reading the scanned pages\u2026' : 'Looking for the places to sign\u2026';
        rows.push(el('div', { className: 'askmuted', id: 'sa-working', textContent: what }));
    } else if (state.source === 'agent') {
        rows.push(el('div', { id: 'sa-by', textContent: core.placedByLine(state.by, state.signer) }));
    } else if (state.note) {
        rows.push(el('div', { className: 'askmuted', textContent: state.note }));
    } else if (state.detected && !state.stops.length) {
        rows.push(el('div', { className: 'askmuted', textContent: 'No places to sign, date or initial were found.' }));
    }
    if (state.stops.length) {
        const list = el('ul', { className: 'askstops', id: 'sa-stops' });
        for (const stop of state.stops) {
            const link = el('button', { type: 'button', className: 'asklink', textContent: 'Page ' + stop.page });
            link.setAttribute('aria-label', 'Go to page ' + stop.page + ': ' + core.stopLine(stop));
            link.onclick = () => goTo(stop.page);
            list.append(el('li', {}, [link, ' ' + core.stopLine(stop)]));
        }
        const sign = el('button', { type: 'button', id: 'sa-sign', textContent: 'Sign\u2026', title: 'Open Sign mode to sign at these places' });
        sign.onclick = signNow;
        rows.push(list, sign);
    }
    entry.replaceChildren(...rows);
    drawAllOutlines();
}

function drawOutlines(pageNumber) {
    const v = viewer();
    const view = v && v.getPageView(pageNumber - 1);
    if (!view || !view.div) return;
    for (const old of view.div.querySelectorAll('.qmr-sastop')) old.remove();
    for (const stop of state.stops) {
        if (stop.page !== pageNumber || stop.x == null) continue;
        const box = el('div', { className: 'qmr-sastop', title: core.stopLine(stop) });
        box.setAttribute('role', 'note');
        box.setAttribute('aria-label', core.stopLine(stop) + ' (page ' + stop.page + ')');
        Object.assign(box.style, {
            position: 'absolute',
            left: stop.x * 100 + '%',
            top: stop.y * 100 + '%',
            width: stop.w * 100 + '%',
            height: stop.h * 100 + '%',
            outline: '2px dashed var(--accent)',
            background: 'var(--accent-soft)',
            pointerEvents: 'none',
            zIndex: 3,
        });
        view.div.append(box);
    }
}

function drawAllOutlines() {
    const pages = new Set(state.stops.map((s) => s.page));
    for (const page of pages) drawOutlines(page);
    // Pages that lost their stops.
    for (const old of document.querySelectorAll('.qmr-sastop')) {
        const page = Number(old.closest('.page[data-page-number]')?.dataset.pageNumber);
        if (!pages.has(page)) old.remove();
    }
}

let outlinesHooked = false;
function hookOutlines() {
    const v = viewer();
    if (outlinesHooked || !v || !v.eventBus) return;
    outlinesHooked = true;
    v.eventBus.on('pagerendered', ({ pageNumber }) => drawOutlines(pageNumber));
}

// ---- detection: the page texts (scans read first) to the local model

async function pageTexts() {
    if (window.qmrAskPanel && window.qmrAskPanel.pageTexts) return window.qmrAskPanel.pageTexts();
    const v = viewer();
    const doc = v && v.pdfDocument;
    if (!doc) return [];
    const texts = [];
    for (let i = 1; i <= doc.numPages; i++) {
        const content = await (await doc.getPage(i)).getTextContent();
        texts.push(content.items.map((it) => it.str + (it.hasEOL ? '\n' : ' ')).join(''));
    }
    return texts;
}

// One scanned page read by text recognition; its text, '' when it did not come.
function readScan(page) {
    const ocr = window.__qmrOcr;
    if (!ocr || !ocr.readPage) return Promise.resolve('');
    return new Promise((resolve) => {
        const done = () => {
            window.removeEventListener('qmrocrlayer', onLayer);
            clearTimeout(timer);
            resolve(ocr.layerText(page) || '');
        };
        const onLayer = (ev) => {
            if (ev.detail && ev.detail.page === page) done();
        };
        const timer = setTimeout(done, OCR_WAIT_MS);
        window.addEventListener('qmrocrlayer', onLayer);
        ocr.readPage(page);
    });
}

async function detect() {
    const run = ++runSeq;
    state.detecting = true;
    state.note = '';
    render();
    let texts = [];
    try {
        texts = await pageTexts();
    } catch (e) {
        texts = [];
    }
    if (run !== runSeq) return;
    state.detecting = false;
    const scans = core.scannedPages(texts, OCR_PAGES);
    if (scans.length && window.__qmrOcr) {
        state.ocrPending = true;
        render();
        for (const page of scans) {
            const text = await readScan(page);
            if (run !== runSeq) return;
            texts[page - 1] = text;
        }
        state.ocrPending = false;
    }
    if (!texts.some((t) => String(t || '').trim())) {
        state.detected = true;
        state.note = 'This document has no text to look through.';
        render();
        return;
    }
    state.modelPending = true;
    render();
    modelToken = 'sa' + run;
    window.__qmrSaPagesOut = window.QmrAskCore.pagesOut(texts);
    clearTimeout(modelTimer);
    modelTimer = setTimeout(() => {
        if (run !== runSeq || !state.modelPending) return;
        state.modelPending = false;
        state.detected = true;
        state.note = 'The places to sign could not be found in time.';
        render();
    }, MODEL_WAIT_MS);
    qmrSend('qeliz://signstops?token=' + encodeURIComponent(modelToken));
}

function takeDetected(answer) {
    clearTimeout(modelTimer);
    state.modelPending = false;
    state.detected = true;
    // An agent's stops, placed meanwhile, stay.
    if (state.source !== 'agent') {
        const found = core.detectedStops(answer, pagesCount());
        state.stops = found.stops;
        state.note = found.note;
        state.source = 'detected';
    }
    render();
}

// The sign-stops answers come to one page function: those of the assistant
// (its tokens begin with "sa") here, the rest to the Ask panel's, whenever
// it is set.
{
    let askHandler = typeof window.qmrSignStopsResult === 'function' ? window.qmrSignStopsResult : null;
    const dispatch = (answer, token, tier) => {
        if (String(token) === modelToken && modelToken) return takeDetected(answer);
        if (askHandler) return askHandler(answer, token, tier);
        return undefined;
    };
    Object.defineProperty(window, 'qmrSignStopsResult', {
        configurable: true,
        get: () => dispatch,
        set: (fn) => {
            askHandler = typeof fn === 'function' && fn !== dispatch ? fn : askHandler;
        },
    });
}

// ---- what the application calls

function open() {
    state.open = true;
    document.body.classList.add('sa-open');
    hookOutlines();
    if (window.qmrAskPanel) window.qmrAskPanel.open();
    render();
    if (state.detected || state.detecting || state.ocrPending || state.modelPending || state.source === 'agent') return;
    if (pagesCount()) return void detect();
    // Opened before the document is laid out: detection starts with it.
    const v = viewer();
    if (!v || !v.eventBus) return;
    state.detecting = true;
    render();
    v.eventBus.on('pagesinit', () => {
        state.detecting = false;
        open();
    }, { once: true });
}

async function agentStops(list, options) {
    window.__qmrSaAgentEntries = (window.__qmrSaAgentEntries | 0) + 1;
    try {
        const count = pagesCount();
        if (!count) return { ok: false, error: 'the document did not finish opening' };
        const taken = core.agentStops(list, count);
        if (!taken.stops.length) {
            return { ok: false, error: 'none of the stops names a page of this document (1 to ' + count + ')', skipped: taken.skipped };
        }
        const opts = options && typeof options === 'object' ? options : {};
        // A detection still running would replace them: it is let go.
        runSeq++;
        clearTimeout(modelTimer);
        state.detecting = state.ocrPending = state.modelPending = false;
        state.stops = taken.stops;
        state.source = 'agent';
        state.note = '';
        state.by = core.cut(opts.by || 'Claude', 40);
        state.signer = core.cut(opts.signer || '', 120);
        open();
        goTo(taken.stops[0].page);
        return { ok: true, placed: taken.stops.length, skipped: taken.skipped, pages: count };
    } catch (e) {
        return { ok: false, error: 'the stops could not be shown: ' + String((e && e.message) || e) };
    }
}

window.QuillmarSignAssist = { open, agentStops };

window.__qmrSaState = () => {
    if (state.open && window.qmrAskPanel && !window.qmrAskPanel.isOpen()) {
        state.open = false;
        document.body.classList.remove('sa-open');
    }
    return core.stateText(state);
};

window.__qmrStageSignature = async (img, signer) => {
    const problem = core.stageProblem(img);
    if (problem) return JSON.stringify({ ok: false, error: problem });
    if (typeof window.__qmrSignStage !== 'function') return JSON.stringify({ ok: false, error: 'the Sign pad is not ready yet' });
    try {
        const r = await window.__qmrSignStage(img, core.cut(signer || '', 120));
        return JSON.stringify(Object.assign({ staged: !!(r && r.ok) }, r || { ok: false, error: 'the Sign pad did not answer' }));
    } catch (e) {
        return JSON.stringify({ ok: false, error: 'the signature could not be staged: ' + String((e && e.message) || e) });
    }
};
