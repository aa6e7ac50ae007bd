// Text recognition in the reader. When the application finds scanned pages
// without text ("scaninfo"), a bar above the status bar offers "Recognize
// text": the application reads those pages ("readerocrlayer", with progress
// and Cancel) and the page lays the recognised lines over them as an
// invisible, selectable text layer. A scanned page's context menu offers
// "Read this page" ("saocr"), which lays the same layer over that page alone.
// The search calls window.__qmrOcr.offerSearchAgain(q) when a search found
// nothing in a document with scanned pages: the bar then offers "Recognize
// and search again" ("readerocr"), whose results go to the search's own
// qmrReaderSearchResults.
import { openMenu } from './reader-menu.js';

const rules = window.QmrOcrCore;
const viewer = window.pdfViewer;

const bar = document.createElement('div');
bar.id = 'ocrbar';
bar.setAttribute('role', 'region');
bar.setAttribute('aria-label', 'Text recognition');
bar.hidden = true;
const message = document.createElement('span');
message.className = 'ocrmessage';
message.setAttribute('aria-live', 'polite');
const progress = document.createElement('progress');
progress.hidden = true;
const recognize = button('ocrrecognize', 'Recognize text');
const again = button('ocragain', 'Recognize and search again');
const cancel = button('ocrcancel', 'Cancel');
const dismiss = button('ocrdismiss', '\u00d7', 'Close');
bar.append(message, progress, recognize, again, cancel, dismiss);
document.body.append(bar);

function button(id, text, name) {
    const b = document.createElement('button');
    b.type = 'button';
    b.id = id;
    b.textContent = text;
    if (name) {
        b.setAttribute('aria-label', name);
        b.title = name;
    }
    return b;
}

let scanned = []; // pages the application found scanned
let running = null; // 'layer' or 'again' while a run goes
let againQuery = '';
const layers = new Map(); // page number -> recognised lines
let readToken = 0;

function send(address) {
    qmrSend(address);
}

// Shows the bar in one of its states; `buttons` lists the buttons shown.
function show(text, buttons, busy) {
    message.textContent = text;
    for (const b of [recognize, again, cancel]) b.hidden = !buttons.includes(b);
    progress.hidden = !busy;
    bar.hidden = false;
    document.body.classList.add('show-ocrbar');
}

function hide() {
    bar.hidden = true;
    document.body.classList.remove('show-ocrbar');
}

recognize.onclick = () => {
    running = 'layer';
    progress.removeAttribute('value');
    show('Recognizing text\u2026', [cancel], true);
    cancel.focus();
    send(rules.commands.layer());
};
cancel.onclick = () => {
    if (running === 'layer') send(rules.commands.cancelLayer());
};
again.onclick = () => {
    running = 'again';
    progress.removeAttribute('value');
    show('Recognizing text and searching again\u2026', [], true);
    send(rules.commands.searchAgain(againQuery));
};
dismiss.onclick = hide;

window.qmrScanInfo = (info) => {
    scanned = info && Array.isArray(info.pages) ? info.pages.slice() : [];
    const text = rules.scanMessage(info);
    if (text && !running) show(text, [recognize], false);
};

window.qmrSearchableProgress = (p) => {
    if (running !== 'layer') return;
    progress.max = p.total;
    progress.value = p.done;
    show(rules.progressMessage(p), [cancel], true);
};

// Lines recognised for a page: laid over it, and the search told (it marks
// its hits in recognised text from them).
function keepLines(entry) {
    layers.set(entry.page, entry.items || []);
    drawLayer(entry.page);
    window.dispatchEvent(new CustomEvent('qmrocrlayer', { detail: { page: entry.page } }));
}

window.qmrSearchableLayer = (answer) => {
    running = null;
    for (const entry of (answer && answer.pages) || []) keepLines(entry);
    show(rules.layerMessage(answer), answer && answer.cancelled ? [recognize] : [], false);
};

window.qmrReaderOCRProgress = (p) => {
    if (p && p.done >= p.total) {
        running = null;
        hide();
    }
};

window.qmrSaOcrResult = (answer, token) => {
    if (String(token) !== String(readToken)) return;
    for (const entry of (answer && answer.pages) || []) keepLines(entry);
};

// Reads one page's lines ("Read this page"); the answer comes to qmrSaOcrResult.
function readPage(page) {
    readToken += 1;
    send(rules.commands.readPages(readToken, [page]));
}

window.__qmrOcr = {
    // A search for `q` found nothing in this document: offer to read its
    // scanned pages and search again.
    offerSearchAgain(q) {
        if (!scanned.length || running || !String(q || '').trim()) return false;
        againQuery = String(q).trim();
        show('No matches in the text of this document. ' + rules.scanMessage({ pages: scanned }), [again], false);
        return true;
    },
    scannedPages: () => scanned.slice(),
    layerText: (page) => (layers.get(page) || []).map((i) => i.str).join('\n'),
    // The page's recognised lines (page points), or null before any were read.
    layerItems: (page) => (layers.has(page) ? layers.get(page).slice() : null),
    readPage,
};

// The recognised lines of a page, over its drawing. Built again whenever
// the viewer draws the page anew (zoom, rotation, scrolling far away).
function drawLayer(pageNumber) {
    const items = layers.get(pageNumber);
    const view = viewer && viewer.getPageView(pageNumber - 1);
    if (!items || !view || !view.div || !view.viewport) return;
    let layer = view.div.querySelector('.ocrLayer');
    if (!layer) {
        layer = document.createElement('div');
        layer.className = 'ocrLayer';
        view.div.append(layer);
    }
    layer.replaceChildren();
    const viewport = view.viewport;
    const scale = viewport.scale;
    for (const item of items) {
        const box = rules.lineBox(item, view.pdfPage ? view.pdfPage.view : viewport.viewBox, scale, viewport.rotation);
        const span = document.createElement('span');
        span.textContent = item.str;
        // Drawn along the unrotated line, stretched to its length, then
        // turned with the page about the box's centre.
        const w = item.width * scale;
        const h = item.height * scale;
        span.style.height = h + 'px';
        span.style.fontSize = h * 0.9 + 'px';
        layer.append(span);
        const natural = span.offsetWidth || w;
        span.style.left = box.left + box.width / 2 - natural / 2 + 'px';
        span.style.top = box.top + box.height / 2 - h / 2 + 'px';
        span.style.transform = 'rotate(' + box.angle + 'deg) scaleX(' + w / natural + ')';
    }
}

// The window sends the scan information once the page reports it is ready.
if (viewer && viewer.eventBus) {
    viewer.eventBus.on('pagerendered', ({ pageNumber }) => {
        if (layers.has(pageNumber)) drawLayer(pageNumber);
    });
}

// "Read this page" on a scanned page's context menu.
document.getElementById('viewer').addEventListener('contextmenu', (ev) => {
    const div = ev.target.closest && ev.target.closest('.page[data-page-number]');
    const page = div ? Number(div.dataset.pageNumber) : 0;
    if (!page || !scanned.includes(page)) return;
    ev.preventDefault();
    const at = ev.clientX || ev.clientY ? { x: ev.clientX, y: ev.clientY } : null;
    openMenu({
        entries: [
            {
                label: 'Read this page',
                id: 'ocrreadpage',
                run: () => readPage(page),
            },
        ],
        at,
        anchor: at ? undefined : div,
        label: 'Page ' + page,
    });
});
