// The reader's Ask panel: a right-hand panel with one box where a person
// types a page command ("delete pages 3 to 5") or a question. Every typed
// text goes to the application as "pagecmd"; its replies come back through
// window.qmrPageCmdReply: previews with Confirm/Cancel, clarifying choices as
// buttons, refusals, and the names of the new files. A text that is not a
// page command comes back to the page's assistant (see below). "Find where
// to sign" asks for the document's sign stops ("signstops").
//
// How other reader modules join the panel, window.qmrAskPanel:
//   register(name, { ask(text, out) })
//       The assistant that answers questions. `ask` gets the question and
//       `out`, a fresh element in the panel's output for its answer, and
//       returns true (or a promise of true) when it took the question. The
//       last one registered answers. With none, questions go to the Ask
//       window of the application.
//   output                  the element the panel's entries are appended to
//   addAction(label, fn)    adds a button to the panel's row of actions and
//                           returns it; `fn` runs on click
//   open(), close(), toggle(), isOpen()
//   pageTexts()             a promise of the text layer's words, one string a
//                           page (empty for a scanned page)
// The panel owns window.QuillmarMacAI.askQuestion; a module that adds other
// members to window.QuillmarMacAI must add to that object, not replace it.
const rules = window.QmrAskCore;
const address = window.QmrReaderCore.parseAddress(location.search);
const docPath = address.orig || address.pdf;
const viewer = () => window.pdfViewer;

function el(tag, props, children) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const c of children || []) e.append(c);
    return e;
}
function button(label, run, props) {
    const b = el('button', Object.assign({ type: 'button', textContent: label }, props || {}));
    b.addEventListener('click', run);
    return b;
}

const panel = el('aside', { id: 'askpanel', hidden: true });
panel.setAttribute('aria-label', 'Ask');
const heading = el('div', { className: 'askhead' }, [el('span', { textContent: 'Ask' })]);
const closeButton = button('\u00d7', () => close(), { id: 'askclose', title: 'Close' });
closeButton.setAttribute('aria-label', 'Close');
heading.append(closeButton);
const actions = el('div', { className: 'askactions', id: 'askactions' });
const output = el('div', { className: 'askoutput', id: 'askoutput' });
output.setAttribute('aria-live', 'polite');
const box = el('input', { id: 'askbox', type: 'text', placeholder: 'Type a page command or a question\u2026' });
box.setAttribute('aria-label', 'Type a page command or a question');
box.autocomplete = 'off';
const form = el('form', { className: 'askform', id: 'askform' }, [box]);
panel.append(heading, actions, output, form);
document.body.append(panel);

const askButton = document.getElementById('vAsk');

function isOpen() {
    return !panel.hidden;
}
function open() {
    panel.hidden = false;
    document.body.classList.add('show-ask');
    if (askButton) askButton.setAttribute('aria-pressed', 'true');
    box.focus();
}
function close() {
    panel.hidden = true;
    document.body.classList.remove('show-ask');
    if (askButton) {
        askButton.setAttribute('aria-pressed', 'false');
        askButton.focus();
    }
}
function toggle() {
    if (isOpen()) close();
    else open();
}
if (askButton) {
    askButton.setAttribute('aria-pressed', 'false');
    askButton.addEventListener('click', toggle);
}
panel.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
        ev.preventDefault();
        close();
    }
});

function addAction(label, fn) {
    const b = button(label, fn);
    actions.append(b);
    return b;
}

function entry(className) {
    const e = el('div', { className: 'askentry ' + (className || '') });
    output.append(e);
    e.scrollIntoView({ block: 'nearest' });
    return e;
}
function say(text, className) {
    const e = entry(className);
    e.textContent = text;
    return e;
}
function pageLink(page) {
    return button('Page ' + page, () => {
        const v = viewer();
        if (v) v.currentPageNumber = page;
    }, { className: 'asklink' });
}
function fileList(names) {
    return el('ul', { className: 'askfiles' }, names.map((n) => el('li', { textContent: n })));
}

// ---- page commands ------------------------------------------------------------

const book = rules.requestBook();

function selectedPages() {
    return Array.from(document.querySelectorAll('#thumbs .thumb.selected'))
        .map((t) => Number(t.dataset.page))
        .filter((p) => p >= 1);
}

function send(address) {
    qmrSend(address);
}

function submit(text) {
    const t = String(text || '').trim();
    if (!t) return;
    say(t, 'asktyped');
    const v = viewer();
    const seq = book.start({ text: t });
    send(
        rules.commands.ask({
            seq,
            path: docPath,
            text: t,
            pageCount: v ? v.pagesCount : 0,
            current: v ? v.currentPageNumber : 1,
            selection: selectedPages(),
            pdf: !!(v && v.pdfDocument),
        })
    );
}

form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const t = box.value;
    box.value = '';
    submit(t);
});

// The "Working…" line of each confirmed command, by its request number, until
// its answer comes.
const working = new Map();

function showPreview(view) {
    const e = entry('askpreview');
    e.append(el('div', { className: 'asktitle', textContent: view.title }));
    for (const line of view.lines) e.append(el('div', { textContent: line }));
    if (view.files.length) {
        e.append(el('div', { className: 'askmuted', textContent: 'New files beside the document:' }), fileList(view.files));
    }
    if (view.parts.length) e.append(el('div', { className: 'askmuted', textContent: 'Parts: ' + view.parts.join(', ') }));
    const row = el('div', { className: 'askbuttons' });
    const confirm = button('Confirm', () => {
        row.remove();
        const line = el('div', { className: 'askmuted', textContent: 'Working\u2026' });
        e.append(line);
        const seq = book.start({ id: view.id });
        working.set(seq, line);
        send(rules.commands.run({ seq, path: docPath, id: view.id }));
    }, { className: 'askconfirm' });
    const cancel = button('Cancel', () => {
        row.remove();
        e.append(el('div', { className: 'askmuted', textContent: 'Cancelled. Nothing was changed.' }));
        box.focus();
    }, { className: 'askcancel' });
    row.append(confirm, cancel);
    e.append(row);
    confirm.focus();
}

function showClarify(view) {
    const e = entry('askclarify');
    e.append(el('div', { textContent: view.title }));
    if (!view.choices.length) return;
    const row = el('div', { className: 'askbuttons' });
    for (const choice of view.choices) {
        row.append(
            button(choice, () => {
                row.remove();
                submit(choice);
            }, { className: 'askchoice' })
        );
    }
    e.append(row);
}

window.qmrPageCmdReply = (reply) => {
    if (!reply) return;
    // A confirmed command has finished, even one a later request overtook.
    const line = working.get(reply.seq);
    if (line) {
        working.delete(reply.seq);
        if (reply.kind === 'done') line.textContent = 'Done.';
        else line.remove();
    }
    if (book.take(reply.seq) === null) return;
    const view = rules.replyView(reply);
    switch (view.kind) {
        case 'preview':
            showPreview(view);
            break;
        case 'clarify':
            showClarify(view);
            break;
        case 'refuse':
        case 'error':
            say(view.title, 'askrefuse');
            break;
        case 'done': {
            const e = entry('askdone');
            e.append(el('div', { textContent: view.title }), fileList(view.files));
            break;
        }
        case 'asked':
            say(view.title, 'askmuted');
            break;
        default:
            break;
    }
};

// ---- the assistant ------------------------------------------------------------

const assistants = [];
function register(name, handler) {
    if (!handler || typeof handler.ask !== 'function') return;
    const at = assistants.findIndex((a) => a.name === name);
    if (at >= 0) assistants.splice(at, 1);
    assistants.push({ name: String(name), handler });
}

const macAI = (window.QuillmarMacAI = window.QuillmarMacAI || {});
// Called by the application with a text that is not a page command.
macAI.askQuestion = async (question) => {
    const last = assistants[assistants.length - 1];
    if (!last) return false;
    open();
    try {
        return (await last.handler.ask(String(question), entry('askanswer'))) === true;
    } catch (e) {
        return false;
    }
};

// ---- sign stops ---------------------------------------------------------------

let signToken = 0;
let signEntry = null;

async function pageTexts() {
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

async function findWhereToSign() {
    open();
    signToken += 1;
    const token = signToken;
    signEntry = say('Looking for the places to sign\u2026', 'askmuted');
    let texts = [];
    try {
        texts = await pageTexts();
    } catch (e) {
        texts = [];
    }
    if (token !== signToken) return;
    window.__qmrSaPagesOut = texts.length ? rules.pagesOut(texts) : '';
    send(rules.commands.signStops(token));
}

window.qmrSignStopsRoute = () => {};
window.qmrSignStopsResult = (answer, token) => {
    if (String(token) !== String(signToken)) return;
    const view = rules.signStopsView(answer);
    const stops = view.stops;
    const e = signEntry || entry();
    signEntry = null;
    e.className = 'askentry asksign';
    e.replaceChildren();
    if (view.error) {
        e.classList.add('askerror');
        e.textContent = view.error;
        return;
    }
    if (!stops.length) {
        e.textContent = view.none;
        return;
    }
    e.append(el('div', { textContent: 'Places to sign, date or initial:' }));
    const list = el('ul', { className: 'askstops' });
    for (const s of stops) {
        list.append(el('li', {}, [pageLink(s.page), ' ' + s.label + (s.text ? ': ' + s.text : '')]));
    }
    e.append(list);
};

addAction('Find where to sign', findWhereToSign).id = 'asksign';

// ---- opening ------------------------------------------------------------------

const previousSetVerb = window.__qmrSetVerb;
window.__qmrSetVerb = (verb) => {
    if (verb === 'ask') open();
    else if (typeof previousSetVerb === 'function') previousSetVerb(verb);
};
if (address.verb === 'ask') open();

window.qmrAskPanel = { register, output, addAction, open, close, toggle, isOpen, pageTexts };
