// The document editor's page: shows the document the application hands over
// (qmrEditorLoad), lets the person type and format, and tells the application
// every change ("changed", with the document) and the keys it takes ("key").
// The application does the formatting commands through `qmrEditor`.
(function () {
    'use strict';
    const core = window.QmrEditorCore;
    let original = null;
    let plain = false;
    let geometry = { widthMax: 760, marginH: 72, marginV: 84, padV: 30 };

    function post(message) {
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qmreditor;
        if (h) h.postMessage(message);
    }

    function page() { return document.getElementById('page'); }

    function currentDocument() { return core.readDocument(page(), original); }

    function layout() {
        const p = page();
        const g = core.pageGeometry(document.documentElement.clientWidth, window.innerHeight, geometry);
        p.style.width = g.width + 'px';
        p.style.left = g.x + 'px';
        p.style.top = g.y + 'px';
        p.style.minHeight = g.minHeight + 'px';
        p.style.padding = geometry.marginV + 'px ' + geometry.marginH + 'px';
        const canvas = document.getElementById('canvas');
        canvas.style.height = (p.offsetHeight + 2 * geometry.padV) + 'px';
    }

    function changed() {
        post({ kind: 'changed', doc: currentDocument() });
        layout();
    }

    let toastTimer = 0;
    window.__qmrToast = function (text) {
        const t = document.getElementById('toast');
        t.textContent = String(text);
        t.hidden = false;
        clearTimeout(toastTimer);
        toastTimer = setTimeout(() => { t.hidden = true; }, 4000);
    };

    // Whether the first selected character has the trait, read from the
    // elements around it the way the document is read back.
    function firstCharHas(trait) {
        const sel = window.getSelection();
        if (!sel.rangeCount) return false;
        let node = sel.getRangeAt(0).startContainer;
        if (node.nodeType !== 3) {
            const r = sel.getRangeAt(0);
            const walker = document.createTreeWalker(r.commonAncestorContainer, NodeFilter.SHOW_TEXT);
            let n = walker.nextNode();
            while (n && !r.intersectsNode(n)) n = walker.nextNode();
            if (!n) return false;
            node = n;
        }
        const chain = [];
        for (let el = node.parentNode; el && el !== page(); el = el.parentNode) chain.unshift(el);
        let style = { bold: false, italic: false, underline: false, font: '', sizePt: 0, color: '' };
        for (const el of chain) style = core.styleOf(el, style);
        return !!style[trait];
    }

    function toggle(trait) {
        if (plain) return;
        const sel = window.getSelection();
        if (!sel.rangeCount || sel.isCollapsed) {
            document.execCommand(trait);
            return;
        }
        const runs = trait === 'underline' ? 1 : core.toggleRuns(firstCharHas(trait), document.queryCommandState(trait));
        for (let i = 0; i < runs; i++) document.execCommand(trait);
    }

    const commands = {
        bold: () => toggle('bold'),
        italic: () => toggle('italic'),
        underline: () => toggle('underline'),
        alignLeft: () => document.execCommand('justifyLeft'),
        alignCenter: () => document.execCommand('justifyCenter'),
        alignRight: () => document.execCommand('justifyRight'),
    };

    function addInk(real, shown) {
        if (!shown) return;
        const css = core.inkCss({ [real]: shown }, '');
        document.getElementById('ink').textContent += css.replace(/^[^}]*\}/, '');
    }

    window.qmrEditor = {
        command(name) {
            if (plain || !commands[name]) return;
            page().focus();
            commands[name]();
        },
        font(choice) {
            if (plain || !choice) return;
            page().focus();
            if (choice.family) document.execCommand('fontName', false, choice.family);
            if (choice.sizePt > 0) {
                // The browser sizes text in seven steps; the chosen size is set
                // on what it marked.
                document.execCommand('fontSize', false, '7');
                for (const f of page().querySelectorAll('font[size="7"]')) {
                    f.removeAttribute('size');
                    f.style.fontSize = choice.sizePt + 'pt';
                }
            }
            changed();
        },
        color(choice) {
            if (plain || !choice || !/^#[0-9a-f]{6}$/.test(choice.color)) return;
            page().focus();
            addInk(choice.color, choice.ink);
            document.execCommand('styleWithCSS', false, false);
            document.execCommand('foreColor', false, choice.color);
        },
        // The file was written: the blocks take their new places in it.
        rebase(doc) {
            const els = Array.from(page().children);
            const blocks = (doc && doc.blocks) || [];
            if (els.length === blocks.length) {
                els.forEach((el, i) => el.setAttribute('data-id', blocks[i].id || ''));
                original = doc;
            } else {
                original = doc;
                show(doc);
            }
        },
        documentNow: currentDocument,
    };

    function show(doc) {
        page().innerHTML = core.documentHtml(doc);
        layout();
    }

    window.qmrEditorLoad = function (payload) {
        original = payload.original || payload.doc;
        plain = !!payload.plain;
        geometry = payload.geometry || geometry;
        const html = document.documentElement;
        html.classList.toggle('plain', plain);
        html.classList.toggle('app-dark', !!payload.appDark);
        html.classList.toggle('night', !!payload.paperDark);
        document.getElementById('ink').textContent = core.inkCss(payload.ink, payload.baseInk);
        document.execCommand('defaultParagraphSeparator', false, 'p');
        document.execCommand('styleWithCSS', false, false);
        show(payload.doc);
        page().focus();
        if (payload.edited) post({ kind: 'changed', doc: currentDocument() });
    };

    document.addEventListener('DOMContentLoaded', () => {
        const p = page();
        p.addEventListener('input', changed);
        // Text comes in as text: the document's own formatting is what the
        // editor writes back.
        p.addEventListener('paste', (ev) => {
            ev.preventDefault();
            const text = ev.clipboardData ? ev.clipboardData.getData('text/plain') : '';
            if (text) document.execCommand('insertText', false, text);
        });
        p.addEventListener('drop', (ev) => ev.preventDefault());
        document.addEventListener('keydown', (ev) => {
            const cmd = core.keyCommand(ev, plain);
            if (!cmd) return;
            ev.preventDefault();
            if (cmd === 'save' || cmd === 'exit') post({ kind: 'key', cmd, doc: currentDocument() });
            else commands[cmd]();
        }, true);
        // A click in the margin of the canvas gives the page the keyboard.
        document.getElementById('canvas').addEventListener('mousedown', (ev) => {
            if (ev.target.id === 'canvas') { ev.preventDefault(); p.focus(); }
        });
        window.addEventListener('resize', layout);
        post({ kind: 'ready' });
    });
})();
