// Search in the reader: a field in the status bar (Ctrl+F) with a scope
// switch, "This document" ("readersearch") or "Folders" ("search", through
// the application's index), and a Search tab in the sidebar that lists the
// hits. Every hit of the open document is marked on its page; a click on one
// goes to its page and outlines it apart from the others; a click (or
// Return) on a hit of another document opens that document in a tab of its
// own at the hit's page, where its reader outlines the hit, and the list here
// stays as it is. Folder searches show the index's progress with Stop (an empty search),
// offer the approximate search when the exact one found nothing, and offer to
// read the scanned files that had no text ("ocr"). Hits of a folder search
// can be ticked, then compared or explained together.
const rules = window.QmrSearchCore;
const viewer = window.pdfViewer;
const openPath = new URLSearchParams(location.search).get('pdf') || '';
const docPath = new URLSearchParams(location.search).get('orig') || openPath;

const $ = (id) => document.getElementById(id);

function send(url) {
    qmrSend(url);
}

function el(tag, props, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props || {});
    node.append(...children);
    return node;
}

// ---- the status bar field -----------------------------------------------------

let scope = 'doc';
const scopeButton = el('button', { id: 'searchscope', type: 'button', title: 'Where to search' });
const field = el('input', { id: 'searchbox', type: 'search', placeholder: 'Search', autocomplete: 'off' });
field.setAttribute('aria-label', 'Search');
const group = el('span', { className: 'group', id: 'searchgroup' }, scopeButton, field);
$('ptbtn').parentElement.before(group);

function showScope() {
    const s = rules.SCOPES.find((x) => x.id === scope);
    scopeButton.textContent = s.label;
    scopeButton.setAttribute('aria-label', 'Search in: ' + s.label);
}
scopeButton.onclick = () => {
    scope = scope === 'doc' ? 'folders' : 'doc';
    showScope();
    if (field.value.trim()) run('exact');
};
showScope();

// ---- the Search tab -------------------------------------------------------------

const toggle = el('button', { id: 'searchtgl', type: 'button', title: 'Search results', textContent: '\u2315' });
toggle.setAttribute('aria-label', 'Search results');
$('thumbtgl').after(toggle);
toggle.onclick = () => window.qmrToggleSidebar('search');

const summary = el('div', { id: 'searchsummary' });
summary.setAttribute('aria-live', 'polite');
const progressText = el('span', { className: 'searchprogresstext' });
const progressBar = el('progress', { max: 1, value: 0 });
const stop = el('button', { id: 'searchstop', type: 'button', textContent: 'Stop' });
const progressRow = el('div', { id: 'searchprogress', hidden: true }, progressText, progressBar, stop);
const fuzzy = el('button', { id: 'searchfuzzy', type: 'button', hidden: true });
const scannedNote = el('div', { className: 'searchscanned', hidden: true });
const readFiles = el('button', { id: 'searchocr', type: 'button' });
scannedNote.append(el('span', { textContent: 'Some scanned files have no text yet. ' }), readFiles);
const list = el('ol', { id: 'searchresults' });
list.setAttribute('aria-label', 'Search results');
// The workbench of a folder search: hits ticked in the list, compared side by
// side ("xcompare", hits in two documents) or explained together ("xexplain").
const compareButton = el('button', { id: 'searchcompare', type: 'button', textContent: 'Compare', disabled: true });
compareButton.title = 'Put the two documents of the ticked hits side by side';
const explainButton = el('button', { id: 'searchexplain', type: 'button', textContent: 'Explain', disabled: true });
explainButton.title = 'Ask the assistant what the ticked hits say together';
const bench = el('div', { id: 'searchbench', hidden: true }, compareButton, explainButton);
const explanation = el('div', { id: 'searchanswer', hidden: true });
explanation.setAttribute('aria-live', 'polite');
const pane = el('div', { id: 'searchpane' }, summary, progressRow, fuzzy, scannedNote, bench, explanation, list);
$('sidebar').append(pane);

// The query of the answers still wanted; older answers are dropped.
let current = '';
// The place of the newest folder answer shown (rules.answerOrder).
let newestAnswer = null;
let lastPayload = null;
// The hits ticked in the folder results, in list order.
let chosen = [];

function benchState() {
    compareButton.disabled = !rules.comparePair(chosen);
    explainButton.disabled = chosen.length === 0;
}
compareButton.onclick = () => {
    const pair = rules.comparePair(chosen);
    if (pair) send(rules.compareAddress(pair[0], pair[1]));
};
explainButton.onclick = () => {
    const address = rules.explainAddress(current, chosen);
    if (!address) return;
    explanation.hidden = false;
    explanation.classList.remove('bad');
    explanation.textContent = 'Asking the assistant\u2026';
    send(address);
};
window.qmrExplain = (answer) => {
    const shown = rules.explainText(answer);
    explanation.hidden = false;
    explanation.classList.toggle('bad', shown.bad);
    explanation.textContent = shown.text;
};

// The rows of the answer shown, and which of them was gone to last (-1: none).
let shownRows = [];
let shownAt = -1;
// Return asked for this search: its answer goes to the first hit here.
let goFirst = false;

function run(mode, toFirst) {
    const q = field.value.trim();
    current = q;
    goFirst = !!toFirst;
    list.replaceChildren();
    fuzzy.hidden = true;
    scannedNote.hidden = true;
    progressRow.hidden = true;
    markRows([]);
    summary.textContent = q ? 'Searching\u2026' : '';
    window.qmrShowSidebar('search');
    send(rules.searchAddress(scope, q, docPath, mode));
}

field.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
        ev.preventDefault();
        // Return again on the same words steps through the hits (Shift: back).
        const again = field.value.trim() === current && current && shownRows.length;
        if (again) goToRow(rules.nextHit(shownRows, shownAt, ev.shiftKey ? -1 : 1));
        else run('exact', true);
    } else if (ev.key === 'Escape') {
        field.blur();
    }
});
document.addEventListener('keydown', (ev) => {
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === 'f') {
        ev.preventDefault();
        field.focus();
        field.select();
    }
});

stop.onclick = () => {
    current = '';
    progressRow.hidden = true;
    summary.textContent = 'Stopped. What was indexed so far is kept.';
    send(rules.searchAddress('folders', '', docPath, 'exact'));
};
fuzzy.onclick = () => {
    field.value = current;
    run('fuzzy');
};
readFiles.onclick = () => {
    const paths = ((lastPayload && lastPayload.scannedNoText) || []).map((f) => f.path);
    if (!paths.length) return;
    scannedNote.hidden = true;
    summary.textContent = 'Reading ' + paths.length + (paths.length === 1 ? ' file\u2026' : ' files\u2026');
    send(rules.ocrAddress(current, paths));
};

// ---- hits and their marks on the pages --------------------------------------------

// Every hit of the open document is marked on its page as the page is drawn;
// the hit gone to last is the current one, outlined. Hits in recognised text
// are found in the page's recognised lines, read for the page when it has none.
let marked = []; // the open document's rows of the last answer
let currentHit = null; // the row gone to last
let reveal = false; // scroll the current mark into view once it is drawn
const asked = new Set(); // pages whose recognised lines were asked for

const ocrLines = (page) => (window.__qmrOcr && window.__qmrOcr.layerItems ? window.__qmrOcr.layerItems(page) : null);

function drawMarks(page) {
    const view = viewer.getPageView(page - 1);
    if (!view || !view.div) return;
    for (const old of view.div.querySelectorAll('.searchmark')) old.remove();
    if (!view.viewport) return;
    const toViewport = (r) => view.viewport.convertToViewportRectangle(r);
    for (const { rect, current: isCurrent } of rules.pageMarks(marked, page, currentHit, ocrLines)) {
        const box = rules.outlineBox(rect, toViewport);
        const mark = el('div', { className: isCurrent ? 'searchmark searchoutline' : 'searchmark' });
        Object.assign(mark.style, {
            left: box.left + 'px',
            top: box.top + 'px',
            width: box.width + 'px',
            height: box.height + 'px',
        });
        view.div.append(mark);
    }
    const first = view.div.querySelector('.searchoutline');
    if (reveal && first) {
        reveal = false;
        first.scrollIntoView({ block: 'center' });
    }
}

function drawAllMarks() {
    for (const old of document.querySelectorAll('.searchmark')) old.remove();
    const pages = new Set(marked.map((row) => row.page));
    for (const page of pages) drawMarks(page);
}

// The recognised lines of a page with recognised hits, asked for once.
function needLines(page) {
    if (asked.has(page) || !window.__qmrOcr || !window.__qmrOcr.readPage) return;
    if (!marked.some((row) => row.page === page && row.ocr && !(row.rects && row.rects.length))) return;
    if (ocrLines(page)) return;
    asked.add(page);
    window.__qmrOcr.readPage(page);
}

function markRows(rows) {
    marked = rows.filter((row) => row.here && row.page);
    currentHit = null;
    asked.clear();
    drawAllMarks();
}

viewer.eventBus.on('pagerendered', (ev) => {
    if (marked.some((row) => row.page === ev.pageNumber)) drawMarks(ev.pageNumber);
});
// Recognised lines arrived for a page (read for a hit, or the whole layer).
window.addEventListener('qmrocrlayer', (ev) => {
    const page = ev.detail && ev.detail.page;
    if (marked.some((row) => row.page === page)) drawMarks(page);
});

function snippetNode(row) {
    const span = el('span', { className: 'searchsnippet' });
    const at = row.match ? row.snippet.toLowerCase().indexOf(row.match.toLowerCase()) : -1;
    if (at < 0) {
        span.textContent = row.snippet;
        return span;
    }
    span.append(
        row.snippet.slice(0, at),
        el('mark', { textContent: row.snippet.slice(at, at + row.match.length) }),
        row.snippet.slice(at + row.match.length)
    );
    return span;
}

function markCurrent(b) {
    for (const other of list.querySelectorAll('.searchhit.current')) other.classList.remove('current');
    b.classList.add('current');
}

// Goes to a hit of the open document and makes it the current mark;
// `andReveal` also scrolls the mark into view once it is drawn (the page
// alone is turned to when its hit has no mark).
function goToHit(b, row, andReveal) {
    markCurrent(b);
    shownAt = shownRows.indexOf(row);
    viewer.currentPageNumber = row.page;
    const before = currentHit;
    currentHit = row;
    reveal = !!andReveal;
    if (before && before.page !== row.page) drawMarks(before.page);
    drawMarks(row.page);
    needLines(row.page);
}

// Lists the answer's hits and marks them; the rows it made, which the marks
// know the current hit by.
function show(payload, fromFolders) {
    lastPayload = payload;
    const rows = rules.rows(payload, openPath, docPath);
    shownRows = rows;
    shownAt = -1;
    summary.textContent = rules.summary(payload);
    const offer = fromFolders ? rules.fuzzyOffer(payload) : '';
    fuzzy.hidden = !offer;
    fuzzy.textContent = offer;
    const scanned = rules.scannedOffer(payload);
    scannedNote.hidden = !scanned;
    readFiles.textContent = scanned;
    if (!payload.indexing) progressRow.hidden = true;
    list.replaceChildren();
    chosen = [];
    bench.hidden = !fromFolders || !rows.length;
    explanation.hidden = true;
    benchState();
    markRows(rows);
    let lastDoc = null;
    for (const row of rows) {
        if (fromFolders && row.path !== lastDoc) {
            lastDoc = row.path;
            list.append(el('li', { className: 'searchdoc', textContent: row.name }));
        }
        const b = el('button', { type: 'button', className: 'searchhit' },
            el('span', { className: 'searchwhere', textContent: row.where }), snippetNode(row));
        b.__qmrRow = row;
        if (row.here && row.page) {
            b.onclick = () => goToHit(b, row, true);
        } else if (fromFolders && row.path && !row.here) {
            b.title = 'Open ' + row.name + (row.page ? ' at page ' + row.page : '') + ' in a new tab';
            b.onclick = () => {
                markCurrent(b);
                send(rules.openAddress(row, current));
            };
        } else {
            b.disabled = true;
            b.title = 'In another document';
        }
        if (!fromFolders) {
            list.append(el('li', {}, b));
            continue;
        }
        const tick = el('input', { type: 'checkbox', className: 'searchpick' });
        tick.setAttribute('aria-label', 'Choose this hit' + (row.where ? ' (' + row.name + ', ' + row.where + ')' : ' (' + row.name + ')'));
        tick.onchange = () => {
            chosen = tick.checked ? rows.filter((r) => r === row || chosen.includes(r)) : chosen.filter((r) => r !== row);
            benchState();
        };
        list.append(el('li', { className: 'searchpickrow' }, tick, b));
    }
    return rows;
}

// Goes to the row at `at` of the list shown (its button is the row's own).
function goToRow(at) {
    const buttons = list.querySelectorAll('.searchhit');
    const row = shownRows[at];
    const button = [...buttons].find((b) => b.__qmrRow === row);
    if (row && button) goToHit(button, row, true);
}

// The answer to a search Return started goes to its first hit here.
function afterAnswer() {
    if (!goFirst) return;
    goFirst = false;
    goToRow(rules.nextHit(shownRows, -1, 1));
}

window.qmrReaderSearchResults = (payload) => {
    if (!payload || String(payload.q) !== current) return;
    show(payload, false);
    afterAnswer();
    if (!payload.hitCount && payload.note !== 'refused' && window.__qmrOcr) window.__qmrOcr.offerSearchAgain(payload.q);
};
window.qmrSearchResults = (payload) => {
    if (!payload || String(payload.q) !== current) return;
    const order = rules.answerOrder(newestAnswer, payload);
    if (!order.show) return;
    newestAnswer = order.newest;
    show(payload, true);
    afterAnswer();
};

// ---- a hit opened here from another tab's folder search -------------------------

// A reader opened at a page asks once its pages are laid out whether a folder
// search's hit waits for it there; the answer is this document searched for
// the hit's term. The ask is made again when no answer came (a command sent
// while the reader's own first ones are on their way can be lost).
const openedAt = rules.openedPage(location.search);
let openedAnswered = false;
function askOpened(tries) {
    if (openedAnswered || tries <= 0) return;
    send(rules.openedAddress(docPath, openedAt));
    setTimeout(() => askOpened(tries - 1), 3000);
}
if (openedAt) {
    const ask = () => setTimeout(() => askOpened(3), 700);
    if (viewer.pagesCount > 0) ask();
    else viewer.eventBus.on('pagesinit', ask, { once: true });
}
window.qmrOpenedHit = (payload) => {
    openedAnswered = true;
    // Nothing waits, or the person has searched here meanwhile.
    if (!payload || typeof payload.q !== 'string' || current) return;
    field.value = payload.q;
    current = payload.q;
    const rows = show(payload, false);
    window.qmrShowSidebar('search');
    const at = rules.focusRow(rows, payload.focus);
    const button = at >= 0 ? list.querySelectorAll('.searchhit')[at] : null;
    if (button) goToHit(button, rows[at], true);
    else if (payload.focus >= 1) viewer.currentPageNumber = payload.focus;
};
window.qmrIndexProgress = (p) => {
    if (!current) return;
    const text = rules.progressText(p);
    progressRow.hidden = !text;
    progressText.textContent = text;
    progressBar.max = Math.max(1, p.total || 1);
    progressBar.value = Math.min(p.done || 0, progressBar.max);
};
window.qmrOCRProgress = (p) => {
    summary.textContent = 'Reading ' + p.done + ' of ' + p.total + (p.name ? ': ' + p.name : '');
};
window.qmrOCRDone = () => {};
