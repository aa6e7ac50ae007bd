// The rules of the reader's assistant that need no browser: which pages go to
// the local model with a question, the page blocks they travel in, the answer
// cut into text and page links, and the requests to the application. Loaded
// as a plain script by reader.html (it defines `QmrAssistantCore`) and
// required by the unit tests.
(function (root) {
    'use strict';

    // Characters of page text sent with one question: the model's window is
    // small and the answer needs room too.
    const BUDGET = 9000;
    const STOP = new Set(
        'a an and are as at be but by for from has have how i in is it its of on or that the this to was were what when where which who why will with you your'.split(' ')
    );

    function words(text) {
        return (String(text).toLowerCase().match(/[\p{L}\p{N}]+/gu) || []).filter((w) => w.length > 1 && !STOP.has(w));
    }

    // The page numbers (1-based) to send: those sharing most words with the
    // question first, as many as fit the budget, returned in page order.
    function choosePages(texts, question, budget = BUDGET) {
        const wanted = new Set(words(question));
        const scored = texts
            .map((t, i) => ({ page: i + 1, size: String(t || '').trim().length, hits: words(t).filter((w) => wanted.has(w)).length }))
            .filter((p) => p.size > 0);
        scored.sort((a, b) => b.hits - a.hits || a.page - b.page);
        const chosen = [];
        let used = 0;
        for (const p of scored) {
            if (used && used + p.size > budget) continue;
            chosen.push(p.page);
            used += Math.min(p.size, budget);
        }
        return chosen.sort((a, b) => a - b);
    }

    // The question with its pages as the model's ask mode reads them.
    function envelope(texts, pages, question) {
        const blocks = pages.map((n) => '<page n="' + n + '">\n' + String(texts[n - 1] || '').trim().slice(0, BUDGET) + '\n</page>');
        return '<document>\n' + blocks.join('\n') + '\n</document>\n\n' + String(question).trim();
    }

    // The answer as pieces: {text} and {text, page} for each citation
    // "[p. 3]" or "[pp. 3-4]" (a link to its first page).
    function answerPieces(answer) {
        const out = [];
        const re = /\[pp?\.\s*(\d+)(?:\s*[-\u2013]\s*(\d+))?\]/g;
        let last = 0;
        let m;
        const text = String(answer);
        while ((m = re.exec(text))) {
            if (m.index > last) out.push({ text: text.slice(last, m.index) });
            out.push({ text: m[0], page: Number(m[1]) });
            last = m.index + m[0].length;
        }
        if (last < text.length) out.push({ text: text.slice(last) });
        return out;
    }

    // Pages with too little text to be read as text: scans to read first.
    function scannedPages(texts) {
        const out = [];
        texts.forEach((t, i) => {
            if (String(t || '').replace(/\s+/g, '').length < 20) out.push(i + 1);
        });
        return out;
    }

    // The language the person reads, as a code the application takes.
    function targetLanguage(navigatorLanguage) {
        const m = /^([A-Za-z]{2,3})(?:[-_]([A-Za-z]{2,4}))?/.exec(String(navigatorLanguage || ''));
        return m ? m[1].toLowerCase() : 'en';
    }

    const messages = {
        ask: (id, prompt) => ({ action: 'ask', id: String(id), prompt, maxTokens: 700 }),
        translate: (id, text, to) => ({ action: 'translate', id: String(id), text, from: 'auto', to }),
    };
    const commands = {
        readPages: (token, pages) => 'qeliz://saocr?token=' + encodeURIComponent(token) + '&pages=' + pages.join(','),
        askFolder: (folder) => 'qeliz://ask?path=' + encodeURIComponent(folder),
    };

    const api = { BUDGET, words, choosePages, envelope, answerPieces, scannedPages, targetLanguage, messages, commands };
    if (typeof module === 'object' && module.exports) module.exports = api;
    else root.QmrAssistantCore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
