// The redaction page: shows the tab's document with pdf.js, lets the person
// drag boxes over what must go, and on Save burns every page into a picture
// with its boxes black, writes those pictures as an image-only PDF and hands
// it, with the audit record, to the application ("qeliz://redactsave"),
// which reads the text left visible in those pictures into the copy, gives
// the page that copy (qmrRedactCopy), asks where to save it and checks it
// before it keeps it.
import * as pdfjsLib from './build/pdf.mjs';

const core = window.QmrRedactCore;
const params = new URLSearchParams(location.search);
const file = params.get('file') || '';
const name = params.get('name') || file.split('/').pop() || '';

const $ = (id) => document.getElementById(id);
// The data folders (cmaps, fonts, colour profiles, wasm) of the engine scheme.
const base = typeof window.__qmrEngineScheme === 'string' ? window.__qmrEngineScheme : new URL('../', location.href).href;
pdfjsLib.GlobalWorkerOptions.workerSrc = new URL('./build/pdf.worker.mjs', import.meta.url).href;

let pdf = null;
// Every page: its pdf.js page, size in points as shown, and its element.
const pages = [];
// Every box, in the order drawn: { page (from 1), rect [x0, y0, x1, y1] }.
const boxes = [];
let busy = false;

function showProblem(text) {
    $('problem').textContent = text || '';
    $('problem').hidden = !text;
}

// The application's answer after a save (or a refusal).
window.qmrRedactToast = (text) => {
    $('toast').textContent = String(text);
    $('toast').hidden = false;
    setBusy(false);
};

// The application reads the burned pages' visible text, a page at a time.
window.qmrRedactProgress = (done, total) => {
    if (!busy) return;
    $('count').textContent = 'Reading the text of page ' + Math.min(done + 1, total) + ' of ' + total + '\u2026';
};

// The copy as the application made it (the burned pictures and the text
// read from them): what is saved and what the check searches.
window.qmrRedactCopy = (b64) => {
    window.__qmrRedactOut = String(b64);
    $('count').textContent = core.countText(boxes.length);
    $('check').hidden = false;
};

// Once a copy is made, the person may check that a text is really gone from
// it: the application searches the copy's bytes ("verifytext") and answers
// through qmrVerifyResult.
let checking = '';
$('check').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const text = $('checktext').value;
    if (!text || !window.__qmrRedactOut) return;
    checking = text;
    window.__qmrVerifyB64 = window.__qmrRedactOut;
    $('checkresult').classList.remove('bad');
    $('checkresult').textContent = 'Checking\u2026';
    qmrSend(core.verifyAddress(text));
});
window.qmrVerifyResult = (found) => {
    if (!checking) return;
    $('checkresult').textContent = core.verifyText(checking, found === true);
    $('checkresult').classList.toggle('bad', found === true);
    checking = '';
};

function setBusy(on) {
    busy = on;
    refresh();
}

function refresh() {
    $('count').textContent = busy ? $('count').textContent : core.countText(boxes.length);
    $('undo').disabled = busy || boxes.length === 0;
    $('clear').disabled = busy || boxes.length === 0;
    $('save').disabled = busy || !pdf;
}

function displayScale(widthPt) {
    const room = Math.max(200, ($('pages').clientWidth || 900) - 8);
    return Math.min(1.25, room / widthPt);
}

function placeBox(element, rect, page) {
    const at = core.pointsToScreen(rect, page.scale, page.height);
    element.style.left = at.left + 'px';
    element.style.top = at.top + 'px';
    element.style.width = at.width + 'px';
    element.style.height = at.height + 'px';
}

function drawBoxes() {
    for (const page of pages) for (const old of page.element.querySelectorAll('.redact-box')) old.remove();
    boxes.forEach((box, index) => {
        const page = pages[box.page - 1];
        const element = document.createElement('div');
        element.className = 'redact-box';
        element.dataset.index = String(index);
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.textContent = '\u00d7';
        remove.setAttribute('aria-label', 'Remove box ' + (index + 1) + ' on page ' + box.page);
        remove.addEventListener('pointerdown', (ev) => ev.stopPropagation());
        remove.addEventListener('click', () => {
            boxes.splice(index, 1);
            drawBoxes();
        });
        element.append(remove);
        placeBox(element, box.rect, page);
        page.element.append(element);
    });
    refresh();
}

// Dragging on a page draws a box; a drag too small to be meant is dropped.
function listenForDrags(page) {
    let start = null;
    let ghost = null;
    const local = (ev) => {
        const r = page.element.getBoundingClientRect();
        return { x: ev.clientX - r.left, y: ev.clientY - r.top };
    };
    page.element.addEventListener('pointerdown', (ev) => {
        if (busy || ev.button !== 0) return;
        ev.preventDefault();
        page.element.setPointerCapture(ev.pointerId);
        start = local(ev);
        ghost = document.createElement('div');
        ghost.className = 'redact-box drawing';
        page.element.append(ghost);
    });
    page.element.addEventListener('pointermove', (ev) => {
        if (!start) return;
        const p = local(ev);
        ghost.style.left = Math.min(start.x, p.x) + 'px';
        ghost.style.top = Math.min(start.y, p.y) + 'px';
        ghost.style.width = Math.abs(p.x - start.x) + 'px';
        ghost.style.height = Math.abs(p.y - start.y) + 'px';
    });
    const finish = (ev, keep) => {
        if (!start) return;
        const p = local(ev);
        const rect = keep
            ? core.boxToPoints({ left: start.x, top: start.y, width: p.x - start.x, height: p.y - start.y },
                page.scale, page.width, page.height)
            : null;
        start = null;
        ghost.remove();
        ghost = null;
        if (rect) {
            boxes.push({ page: page.number, rect });
            drawBoxes();
        }
    };
    page.element.addEventListener('pointerup', (ev) => finish(ev, true));
    page.element.addEventListener('pointercancel', (ev) => finish(ev, false));
}

async function showPage(number) {
    const page = await pdf.getPage(number);
    const size = page.getViewport({ scale: 1 });
    const scale = displayScale(size.width);
    const viewport = page.getViewport({ scale });
    const ratio = window.devicePixelRatio || 1;
    const element = document.createElement('div');
    element.className = 'redact-page';
    element.dataset.page = String(number);
    element.setAttribute('aria-label', 'Page ' + number);
    element.style.width = viewport.width + 'px';
    element.style.height = viewport.height + 'px';
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width * ratio);
    canvas.height = Math.ceil(viewport.height * ratio);
    canvas.style.width = viewport.width + 'px';
    canvas.style.height = viewport.height + 'px';
    element.append(canvas);
    $('pages').append(element);
    const entry = { number, page, width: size.width, height: size.height, scale, element };
    pages.push(entry);
    listenForDrags(entry);
    await page.render({ canvasContext: canvas.getContext('2d'), viewport: page.getViewport({ scale: scale * ratio }) })
        .promise;
}

// One page as a JPEG picture at the burn resolution with its boxes black.
async function burnPage(entry) {
    const size = core.burnSize(entry.width, entry.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, size.width, size.height);
    await entry.page.render({ canvasContext: context, viewport: entry.page.getViewport({ scale: core.BURN_DPI / 72 }) })
        .promise;
    context.fillStyle = '#000';
    for (const box of boxes) {
        if (box.page !== entry.number) continue;
        const r = core.burnRect(box.rect, entry.height);
        context.fillRect(r.x, r.y, r.width, r.height);
    }
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    if (!blob) throw new Error('page ' + entry.number + ' could not be made into a picture');
    const jpeg = new Uint8Array(await blob.arrayBuffer());
    canvas.width = canvas.height = 0;
    return { jpeg, width: size.width, height: size.height, widthPt: entry.width, heightPt: entry.height };
}

async function save() {
    if (busy || !pdf) return;
    setBusy(true);
    showProblem('');
    $('toast').hidden = true;
    try {
        const burned = [];
        for (const entry of pages) {
            $('count').textContent = 'Preparing page ' + entry.number + ' of ' + pages.length + '\u2026';
            burned.push(await burnPage(entry));
        }
        $('check').hidden = true;
        window.__qmrRedactOut = core.base64(core.imagePdf(burned));
        window.__qmrRedactAudit = JSON.stringify(core.audit(name, pages.length, boxes));
        qmrSend(core.saveAddress(name, boxes.length));
        // The application answers through qmrRedactToast.
    } catch (e) {
        showProblem('The redacted copy could not be made: ' + e.message + '. Nothing was saved.');
        setBusy(false);
    }
}

async function open() {
    if (!file) {
        showProblem('No document was given to the redaction page.');
        return;
    }
    try {
        const answer = await fetch('xqpdf://document/?p=' + encodeURIComponent(file));
        if (!answer.ok) throw new Error('status ' + answer.status);
        const data = new Uint8Array(await answer.arrayBuffer());
        pdf = await pdfjsLib.getDocument({
            data,
            cMapUrl: base + 'cmaps/',
            cMapPacked: true,
            standardFontDataUrl: base + 'standard_fonts/',
            iccUrl: base + 'iccs/',
            wasmUrl: base + 'wasm/',
            isEvalSupported: false,
            enableXfa: false,
        }).promise;
        for (let n = 1; n <= pdf.numPages; n++) await showPage(n);
        document.documentElement.dataset.ready = 'true';
    } catch (e) {
        pdf = null;
        showProblem('The document could not be read: ' + e.message);
    }
    refresh();
}

$('undo').addEventListener('click', () => {
    boxes.pop();
    drawBoxes();
});
$('clear').addEventListener('click', () => {
    boxes.length = 0;
    drawBoxes();
});
$('save').addEventListener('click', save);
refresh();
open();
