// The reading mode's rules that need no browser: how the document's text is
// laid out as paragraphs, when the mode declines a document with too little
// text, and its two commands: keeping the display awake while it is up, and
// the diagnostic line when it declines. Loaded as a plain script by
// reader.html (it defines `QmrReadingCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // Fewer words than this in the whole document, or fewer a page on
    // average (a scan with a stamp or a page number), is too little to read.
    const MIN_WORDS = 40;
    const MIN_WORDS_PER_PAGE = 8;

    const DECLINED_TEXT =
        'Reading mode needs text, and this document has too little of it. If it is scanned, make it searchable first.';
    const UNREADABLE_TEXT = 'Reading mode could not read the text of this document.';

    function wordCount(text) {
        const found = String(text || '').match(/[\p{L}\p{N}]+(?:['\u2019-][\p{L}\p{N}]+)*/gu);
        return found ? found.length : 0;
    }

    // Why the mode declines a document of `words` words on `pages` pages, or
    // '' when it reads it.
    function declineReason(words, pages) {
        if (words < MIN_WORDS) return 'too-little-text';
        if (pages > 0 && words / pages < MIN_WORDS_PER_PAGE) return 'too-little-text';
        return '';
    }

    // A page's text items (the viewer's text content: `str`, `hasEOL`) as
    // paragraphs: lines are joined with a space (a hyphen at a line's end
    // joins the word), a blank line or a line ending a sentence closes one.
    function paragraphs(items) {
        const out = [];
        let line = '';
        let para = '';
        const closePara = () => {
            const text = para.replace(/\s+/g, ' ').trim();
            if (text) out.push(text);
            para = '';
        };
        const endLine = () => {
            const text = line.trim();
            line = '';
            if (!text) return closePara();
            if (para && /[A-Za-z\u00C0-\u024F]-$/.test(para)) para = para.slice(0, -1) + text;
            else para += (para ? ' ' : '') + text;
            if (/[.!?:\u2026]["'\u201D\u2019)]?$/.test(text)) closePara();
        };
        for (const item of Array.isArray(items) ? items : []) {
            line += String((item && item.str) || '');
            if (item && item.hasEOL) endLine();
        }
        endLine();
        closePara();
        return out;
    }

    // The commands. Each address starts with its literal "qeliz://<verb>" so
    // a scan of the page finds the verb.
    function keepAwakeAddress(on) {
        return on ? 'qeliz://keepawake?on=1' : 'qeliz://keepawake?on=0';
    }
    function declinedAddress(reason, words, pages) {
        return (
            'qeliz://rmdiag?err=' + encodeURIComponent(String(reason || '')) +
            '&words=' + encodeURIComponent(String(words)) +
            '&pages=' + encodeURIComponent(String(pages))
        );
    }

    const api = {
        MIN_WORDS,
        MIN_WORDS_PER_PAGE,
        DECLINED_TEXT,
        UNREADABLE_TEXT,
        wordCount,
        declineReason,
        paragraphs,
        keepAwakeAddress,
        declinedAddress,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrReadingCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
