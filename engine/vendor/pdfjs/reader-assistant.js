// The reader's assistant: answers questions typed in the Ask panel with the
// local model, citing pages as links; scanned pages are read first
// ("saocr"). Adds "Translate selection" and "Ask across this folder…" to the
// panel's actions. Requests go to the application as script messages
// ("ask", "translate"); answers come back through QuillmarMacAI._reply and
// QuillmarMacAI._partial.
const rules = window.QmrAssistantCore;
const address = window.QmrReaderCore.parseAddress(location.search);
const docPath = address.orig || address.pdf;

let nextId = 1;
const waiting = new Map(); // request id -> {partial(text), reply(ok, payload, code)}

function post(body) {
    try {
        window.webkit.messageHandlers.quillmar.postMessage(body);
        return true;
    } catch (e) {
        return false;
    }
}

const macAI = (window.QuillmarMacAI = window.QuillmarMacAI || {});
const earlierReply = macAI._reply;
const earlierPartial = macAI._partial;
macAI._reply = (id, ok, payload, code) => {
    const w = waiting.get(String(id));
    if (!w) return typeof earlierReply === 'function' ? earlierReply(id, ok, payload, code) : undefined;
    waiting.delete(String(id));
    w.reply(!!ok, String(payload || ''), String(code || ''));
};
macAI._partial = (id, text) => {
    const w = waiting.get(String(id));
    if (w && w.partial) w.partial(String(text || ''));
    else if (typeof earlierPartial === 'function') earlierPartial(id, text);
};

function request(body, partial) {
    return new Promise((resolve) => {
        waiting.set(body.id, { partial, reply: (ok, payload, code) => resolve({ ok, payload, code }) });
        if (!post(body)) {
            waiting.delete(body.id);
            resolve({ ok: false, payload: 'Answers on this computer are not available here.', code: 'unavailable' });
        }
    });
}

// ---- page texts, scanned pages read through the application

let readToken = 0;
const reads = new Map();
const earlierSaOcr = window.qmrSaOcrResult;
window.qmrSaOcrResult = (answer, token) => {
    const done = reads.get(String(token));
    if (done) {
        reads.delete(String(token));
        done(answer);
        return;
    }
    if (typeof earlierSaOcr === 'function') earlierSaOcr(answer, token);
};

function readScans(pages) {
    return new Promise((resolve) => {
        const token = 'as' + ++readToken;
        reads.set(token, resolve);
        qmrSend(rules.commands.readPages(token, pages));
    });
}

async function pageTexts() {
    const texts = await window.qmrAskPanel.pageTexts();
    const scanned = rules.scannedPages(texts);
    if (scanned.length) {
        const answer = await readScans(scanned);
        for (const entry of (answer && answer.pages) || []) {
            const lines = (entry.items || []).map((it) => it.str).join('\n');
            if (entry.page >= 1 && entry.page <= texts.length && lines.trim()) texts[entry.page - 1] = lines;
        }
    }
    return texts;
}

// ---- answers

function pageButton(page) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'askpagelink';
    b.textContent = 'p. ' + page;
    b.title = 'Go to page ' + page;
    b.addEventListener('click', () => {
        if (window.pdfViewer) window.pdfViewer.currentPageNumber = page;
    });
    return b;
}

function showAnswer(out, text) {
    out.replaceChildren();
    out.classList.add('askanswer');
    for (const piece of rules.answerPieces(text)) out.append(piece.page ? pageButton(piece.page) : document.createTextNode(piece.text));
}

function showFailure(out, sentence) {
    out.replaceChildren();
    out.classList.add('askerror');
    out.textContent = sentence;
}

async function answerQuestion(question, out) {
    out.textContent = 'Reading the document\u2026';
    let texts = [];
    try {
        texts = await pageTexts();
    } catch (e) {
        texts = [];
    }
    const pages = rules.choosePages(texts, question);
    if (!pages.length) {
        showFailure(out, 'This document has no text to answer from.');
        return true;
    }
    out.textContent = 'Asking the local model\u2026';
    const reply = await request(rules.messages.ask(nextId++, rules.envelope(texts, pages, question)));
    if (reply.ok) showAnswer(out, reply.payload);
    else showFailure(out, reply.payload);
    return true;
}

// ---- actions

async function translateSelection() {
    const panel = window.qmrAskPanel;
    const text = String(window.getSelection ? window.getSelection() : '').trim();
    const out = document.createElement('div');
    out.className = 'askentry';
    panel.output.append(out);
    panel.open();
    if (!text) {
        out.textContent = 'Select some text on the page first, then choose Translate selection.';
        return;
    }
    out.textContent = 'Translating\u2026';
    const reply = await request(rules.messages.translate(nextId++, text, rules.targetLanguage(navigator.language)), (partial) => {
        out.textContent = partial;
    });
    if (reply.ok) out.textContent = reply.payload;
    else showFailure(out, reply.payload);
}

function askAcrossFolder() {
    const folder = docPath.replace(/\/[^/]*$/, '');
    if (folder) qmrSend(rules.commands.askFolder(folder));
}

const panel = window.qmrAskPanel;
if (panel) {
    panel.register('assistant', { ask: (question, out) => answerQuestion(question, out) });
    panel.addAction('Translate selection', translateSelection).id = 'asktranslate';
    panel.addAction('Ask across this folder\u2026', askAcrossFolder).id = 'askfolder';
}
