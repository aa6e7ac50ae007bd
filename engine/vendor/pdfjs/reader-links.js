// The Links tab of the reader: cross-document links between a passage here
// and a passage of another (or this) document. "Link from here" starts link
// mode in every open reader ("linkstart"); a banner then offers "Link here"
// ("linkfinish") and Cancel ("linkcancel") wherever the person selects the
// second passage. The tab lists the links of this document (the application
// sends all of them, "links"), follows one to its other end ("linkjump"),
// opens both ends ("linkopenpair"), edits a note ("linknote") and deletes a
// link ("linkdelete"). The selected passage reaches the application through
// "__qmrLinkEndpoint", the link to follow through "__qmrLinkJump".
const rules = window.QmrLinksCore;
const viewer = window.pdfViewer;
const params = new URLSearchParams(location.search);
const docPath = params.get('orig') || params.get('pdf') || '';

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

function say(text) {
    if (window.__qmrToast) window.__qmrToast(text);
}

// ---- the selected passage -----------------------------------------------------

// The last passage selected in the pages: a click on a button of the tab or
// the banner must not lose it.
let lastPassage = null;

function passageOfSelection() {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed || !sel.rangeCount) return null;
    const text = sel.toString();
    const node = sel.anchorNode && (sel.anchorNode.nodeType === 1 ? sel.anchorNode : sel.anchorNode.parentElement);
    const pageDiv = node && node.closest ? node.closest('#viewer .page[data-page-number]') : null;
    if (!pageDiv || !text.trim()) return null;
    return { page: Number(pageDiv.dataset.pageNumber), text };
}

document.addEventListener('selectionchange', () => {
    const p = passageOfSelection();
    if (p) lastPassage = p;
});

// Puts the passage into "__qmrLinkEndpoint"; false (and a word to the
// person) when nothing is selected.
function exposeEndpoint() {
    const p = passageOfSelection() || lastPassage;
    const text = p ? rules.endpoint(docPath, p.page, p.text) : '';
    window.__qmrLinkEndpoint = text;
    if (!text) say('Select a passage in the page first.');
    return !!text;
}

// ---- link mode ---------------------------------------------------------------------

const bannerText = el('span', { id: 'linkbannertext' });
const hereButton = el('button', { id: 'linkhere', type: 'button', textContent: 'Link here' });
const cancelButton = el('button', { id: 'linkcancel', type: 'button', textContent: 'Cancel' });
const banner = el('div', { id: 'linkbanner', hidden: true }, bannerText, hereButton, cancelButton);
banner.setAttribute('role', 'status');
document.body.append(banner);

hereButton.onclick = () => {
    if (exposeEndpoint()) send(rules.commands.finish());
};
cancelButton.onclick = () => send(rules.commands.cancel());

window.qmrLinkMode = (on, label) => {
    banner.hidden = !on;
    document.body.classList.toggle('linking', !!on);
    bannerText.textContent = on ? 'Linking from ' + String(label || '') + ': select a passage, then' : '';
};

// ---- the Links tab -------------------------------------------------------------

const toggle = el('button', { id: 'linkstgl', type: 'button', title: 'Links', textContent: '\u21C4' });
toggle.setAttribute('aria-label', 'Links');
($('searchtgl') || $('thumbtgl')).after(toggle);
toggle.onclick = () => {
    window.qmrToggleSidebar('links');
    if (document.body.classList.contains('show-links')) ask();
};

const fromHere = el('button', { id: 'linkfrom', type: 'button', textContent: 'Link from here' });
fromHere.title = 'Link the selected passage to a passage of another document';
fromHere.onclick = () => {
    if (exposeEndpoint()) send(rules.commands.start());
};
const summary = el('div', { id: 'linksummary', className: 'empty' });
const list = el('ul', { id: 'linklist' });
list.setAttribute('aria-label', 'Links of this document');
const pane = el('div', { id: 'linkspane' }, fromHere, summary, list);
$('sidebar').append(pane);

let shown = [];
let answered = false;
let waitingFocus = null; // {id, end} asked for before the links came

function pageWord(page) {
    return page ? 'p.' + page : 'p.?';
}

function quoteOf(text) {
    const t = String(text || '').replace(/\s+/g, ' ').trim();
    return t.length > 140 ? t.slice(0, 139) + '\u2026' : t;
}

function goTo(page) {
    if (!page) return;
    const go = () => {
        if (page <= viewer.pagesCount) viewer.currentPageNumber = page;
    };
    if (viewer.pagesCount) go();
    else viewer.eventBus.on('pagesinit', go, { once: true });
}

function rowFor(row) {
    const here = el('button', { type: 'button', className: 'linkhereend' },
        el('span', { className: 'linkwhere', textContent: 'Here, ' + pageWord(row.here.page) }),
        el('span', { className: 'linkpassage', textContent: quoteOf(row.here.text) }));
    here.title = 'Go to this passage';
    here.onclick = () => goTo(row.here.page);
    const other = el('div', { className: 'linkother' },
        el('span', { className: 'linkwhere', textContent: '\u27F6 ' + row.other.name + ', ' + pageWord(row.other.page) }),
        el('span', { className: 'linkpassage', textContent: quoteOf(row.other.text) }));
    const follow = el('button', { type: 'button', className: 'linkfollow', textContent: 'Follow' });
    follow.title = 'Show the other end';
    follow.disabled = !rules.jumpFor(row);
    follow.onclick = () => {
        window.__qmrLinkJump = rules.jumpFor(row);
        if (window.__qmrLinkJump) send(rules.commands.jump());
    };
    const both = el('button', { type: 'button', className: 'linkpair', textContent: 'Open both' });
    both.onclick = () => send(rules.commands.openPair(row.id));
    const del = el('button', { type: 'button', className: 'linkdelete', textContent: 'Delete' });
    del.setAttribute('aria-label', 'Delete this link');
    del.onclick = () => send(rules.commands.remove(row.id));
    const note = el('input', { type: 'text', className: 'linknote', value: row.note, placeholder: 'Note' });
    note.setAttribute('aria-label', 'Note on this link');
    const saveNote = () => {
        if (note.value !== row.note) {
            row.note = note.value;
            send(rules.commands.note(row.id, note.value));
        }
    };
    note.addEventListener('change', saveNote);
    note.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') {
            ev.preventDefault();
            note.blur();
        }
    });
    const actions = el('div', { className: 'linkactions' }, follow, both, del);
    const li = el('li', { className: 'linkrow' }, here, other, note, actions);
    li.dataset.id = row.id;
    return li;
}

function render() {
    list.replaceChildren(...shown.map(rowFor));
    summary.textContent = shown.length
        ? shown.length + (shown.length === 1 ? ' link' : ' links')
        : 'No links yet. Select a passage and choose Link from here.';
}

function focus(id, side) {
    if (!answered) {
        waitingFocus = { id, end: side };
        ask();
        return;
    }
    window.qmrShowSidebar('links');
    for (const li of list.children) li.classList.toggle('focused', li.dataset.id === id);
    const li = Array.from(list.children).find((x) => x.dataset.id === id);
    if (li) li.scrollIntoView({ block: 'nearest' });
    document.body.dataset.linkFocus = id + ':' + side;
    goTo(rules.focusPage(shown, docPath, id, side));
}

window.qmrLinks = (payload) => {
    shown = rules.rows(payload);
    answered = true;
    clearTimeout(retry);
    render();
    const f = (payload && payload.focus) || waitingFocus;
    waitingFocus = null;
    if (f && typeof f.id === 'string') focus(f.id, String(f.end || ''));
};
window.qmrReloadLinks = () => ask();
window.qmrFocusLink = (id, side) => focus(String(id), String(side));

// Asks for the links; when no answer comes (the request met another command
// on its way), once more a little later.
let retry = null;
let tries = 0;
function ask() {
    send(rules.commands.links());
    clearTimeout(retry);
    tries = answered ? tries : tries + 1;
    if (!answered && tries < 4) retry = setTimeout(ask, 2500);
}

// The links are asked for once the document is shown: a link followed into
// this document gets its focus with the first answer.
viewer.eventBus.on('pagesinit', () => setTimeout(ask, 200), { once: true });
render();
