// The reading mode: the document's text as a single column of paragraphs
// over the pages, for reading at length. While it is up the application keeps
// the display awake ("keepawake"); a document with too little text (a scan)
// is declined with a toast, and the application notes why in the system log
// ("rmdiag"). Escape or Close ends it.
const rules = window.QmrReadingCore;

function send(url) {
    qmrSend(url);
}

function el(tag, props, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props || {});
    node.append(...children);
    return node;
}

// The text of every page, in order, as the viewer's text content gives it.
async function readPages(doc) {
    const pages = [];
    for (let n = 1; n <= doc.numPages; n++) {
        const content = await (await doc.getPage(n)).getTextContent();
        pages.push(content.items);
    }
    return pages;
}

// `viewer`: the page's PDF viewer; `toast(text, bad)`: the page's toast.
export function createReadingMode({ viewer, toast }) {
    let panel = null;
    let busy = false;

    function close() {
        if (!panel) return;
        panel.remove();
        panel = null;
        document.body.classList.remove('reading');
        send(rules.keepAwakeAddress(false));
        const container = document.getElementById('viewerContainer');
        if (container) container.focus({ preventScroll: true });
    }

    function show(pages) {
        const article = el('article', { id: 'readingtext' });
        pages.forEach((items, index) => {
            const paras = rules.paragraphs(items);
            if (!paras.length) return;
            article.append(el('h2', { className: 'readingpage', textContent: 'Page ' + (index + 1) }));
            for (const text of paras) article.append(el('p', { textContent: text }));
        });
        const done = el('button', { id: 'readingclose', type: 'button', textContent: 'Close' });
        done.title = 'Close reading mode (Escape)';
        done.onclick = close;
        const title = document.getElementById('docname');
        const head = el('header', {}, el('span', { textContent: (title && title.textContent) || 'Reading mode' }), done);
        panel = el('section', { id: 'readingmode', tabIndex: -1 }, head, article);
        panel.setAttribute('role', 'region');
        panel.setAttribute('aria-label', 'Reading mode');
        document.body.append(panel);
        document.body.classList.add('reading');
        panel.focus();
        send(rules.keepAwakeAddress(true));
    }

    async function open() {
        const doc = viewer.pdfDocument;
        if (panel || busy || !doc) return;
        busy = true;
        let pages;
        try {
            pages = await readPages(doc);
        } catch (e) {
            busy = false;
            toast(rules.UNREADABLE_TEXT, true);
            send(rules.declinedAddress('unreadable', '', doc.numPages));
            return;
        }
        busy = false;
        let words = 0;
        for (const items of pages) words += rules.wordCount(items.map((item) => item.str || '').join(' '));
        const reason = rules.declineReason(words, pages.length);
        if (reason) {
            toast(rules.DECLINED_TEXT, true);
            send(rules.declinedAddress(reason, words, pages.length));
            return;
        }
        show(pages);
    }

    document.addEventListener('keydown', (ev) => {
        if (panel && ev.key === 'Escape') {
            ev.preventDefault();
            close();
        }
    });

    return {
        toggle: () => (panel ? close() : open()),
        isOpen: () => !!panel,
    };
}
