// The editor page's rules that need no browser: where the page sits on the
// canvas, which keys the editor takes, how a bold or italic toggle decides,
// the HTML a document is shown as and the document read back from what the
// page holds. Loaded as a plain script by editor.html (it defines
// `QmrEditorCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // The page between 360 pt and the widest page, centred, with a band of
    // canvas above; at least as tall as what is visible less those bands.
    function pageGeometry(visibleWidth, visibleHeight, g) {
        const width = Math.max(360, Math.min(visibleWidth - 56, g.widthMax));
        const x = Math.max(0, Math.round((visibleWidth - width) * 0.5));
        const minHeight = Math.max(0, visibleHeight - 2 * g.padV);
        return { width, x, y: g.padV, minHeight };
    }

    // The editor's keys: Ctrl (the command key here) alone with S, E, B, I or U.
    // Shift or Alt with them are left to the rest of the application.
    function keyCommand(ev, plain) {
        if (!ev.ctrlKey || ev.altKey || ev.shiftKey || ev.metaKey) return null;
        const k = String(ev.key || '').toLowerCase();
        if (k === 's') return 'save';
        if (k === 'e') return 'exit';
        if (plain) return null;
        if (k === 'b') return 'bold';
        if (k === 'i') return 'italic';
        if (k === 'u') return 'underline';
        return null;
    }

    // How often the browser's own toggle runs so that the whole selection
    // takes the state opposite to its first character's: the toggle removes
    // only when the whole selection has the trait, so a selection that starts
    // with it but is mixed is first made whole.
    function toggleRuns(firstHasTrait, wholeHasTrait) {
        if (!firstHasTrait) return wholeHasTrait ? 2 : 1;
        return wholeHasTrait ? 1 : 2;
    }

    function escapeHtml(text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    }

    function runHtml(run) {
        const s = run.style || {};
        let html = escapeHtml(run.text).replace(/\n/g, '<br>');
        if (s.underline) html = '<u>' + html + '</u>';
        if (s.italic) html = '<i>' + html + '</i>';
        if (s.bold) html = '<b>' + html + '</b>';
        if (s.sizePt > 0) html = '<span style="font-size:' + Number(s.sizePt) + 'pt">' + html + '</span>';
        const attrs = [];
        if (s.font) attrs.push('face="' + escapeHtml(s.font) + '"');
        if (/^#[0-9a-fA-F]{6}$/.test(s.color || '')) attrs.push('color="' + s.color.toLowerCase() + '"');
        if (attrs.length) html = '<font ' + attrs.join(' ') + '>' + html + '</font>';
        return html;
    }

    const ALIGNS = ['left', 'center', 'right', 'justify'];

    // One element per block: paragraphs editable, locked islands not, with
    // their label.
    function blockHtml(block) {
        const id = escapeHtml(block.id || '');
        if (block.locked) {
            const text = (block.runs || []).map((r) => r.text).join('');
            return '<div class="locked" contenteditable="false" data-id="' + id + '" data-locked="1">' +
                '<span class="lock-label">' + escapeHtml(block.lockedLabel || 'Kept as it is') + '</span>' +
                '<span class="lock-text">' + escapeHtml(text) + '</span></div>';
        }
        const align = ALIGNS.includes(block.align) ? ' style="text-align:' + block.align + '"' : '';
        const inner = (block.runs || []).map(runHtml).join('');
        return '<p data-id="' + id + '"' + align + '>' + (inner === '' ? '<br>' : inner) + '</p>';
    }

    function documentHtml(doc) {
        return (doc.blocks || []).map(blockHtml).join('');
    }

    function sameStyle(a, b) {
        return a.bold === b.bold && a.italic === b.italic && a.underline === b.underline &&
            a.font === b.font && a.sizePt === b.sizePt && a.color === b.color;
    }

    function plainStyle() {
        return { bold: false, italic: false, underline: false, font: '', sizePt: 0, color: '' };
    }

    // "#rrggbb" of a colour the browser wrote as hex or rgb(); "" otherwise.
    function hexOf(value) {
        const v = String(value || '').trim().toLowerCase();
        if (/^#[0-9a-f]{6}$/.test(v)) return v;
        const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(v);
        if (!m || (m[4] !== undefined && Number(m[4]) === 0)) return '';
        return '#' + [m[1], m[2], m[3]].map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('');
    }

    function fontWeightBold(w) {
        if (w === 'bold' || w === 'bolder') return true;
        const n = parseInt(w, 10);
        return Number.isFinite(n) ? n >= 600 : null;
    }

    // The style a node's element sets on its text, over the inherited one.
    function styleOf(node, inherited) {
        const s = Object.assign({}, inherited);
        const name = String(node.nodeName || '').toUpperCase();
        if (name === 'B' || name === 'STRONG') s.bold = true;
        if (name === 'I' || name === 'EM') s.italic = true;
        if (name === 'U') s.underline = true;
        const attr = (n) => (node.getAttribute ? node.getAttribute(n) : null);
        if (name === 'FONT') {
            if (attr('face')) s.font = attr('face');
            const c = hexOf(attr('color'));
            if (c) s.color = c;
        }
        const st = node.style || {};
        if (st.fontWeight) {
            const b = fontWeightBold(st.fontWeight);
            if (b !== null) s.bold = b;
        }
        if (st.fontStyle) s.italic = st.fontStyle === 'italic' || st.fontStyle === 'oblique';
        const deco = st.textDecorationLine || st.textDecoration;
        if (deco) s.underline = /underline/.test(deco);
        if (st.fontSize) {
            const m = /^([\d.]+)pt$/.exec(st.fontSize);
            const px = /^([\d.]+)px$/.exec(st.fontSize);
            if (m) s.sizePt = Number(m[1]);
            else if (px) s.sizePt = Math.round(Number(px[1]) * 0.75 * 2) / 2;
        }
        if (st.color && hexOf(st.color)) s.color = hexOf(st.color);
        if (st.fontFamily) s.font = st.fontFamily.replace(/^["']|["']$/g, '');
        return s;
    }

    // The runs of a paragraph element, adjacent runs of one style merged; a
    // trailing line break (the browser's placeholder) is not text.
    function runsOf(element) {
        const runs = [];
        function push(text, style) {
            const last = runs[runs.length - 1];
            if (last && sameStyle(last.style, style)) last.text += text;
            else runs.push({ text, style });
        }
        function walk(node, style) {
            for (const child of Array.from(node.childNodes || [])) {
                if (child.nodeType === 3) {
                    if (child.nodeValue) push(child.nodeValue.replace(/\u00a0/g, ' '), style);
                } else if (child.nodeType === 1) {
                    const name = String(child.nodeName).toUpperCase();
                    if (name === 'BR') push('\n', style);
                    else walk(child, styleOf(child, style));
                }
            }
        }
        walk(element, plainStyle());
        const last = runs[runs.length - 1];
        if (last && last.text.endsWith('\n')) {
            last.text = last.text.slice(0, -1);
            if (last.text === '') runs.pop();
        }
        return runs;
    }

    function alignOf(element) {
        const a = (element.style && element.style.textAlign) || '';
        if (a === 'start') return 'left';
        if (a === 'end') return 'right';
        return ALIGNS.includes(a) ? a : '';
    }

    function sameRuns(a, b) {
        if (a.length !== b.length) return false;
        return a.every((r, i) => r.text === b[i].text && sameStyle(r.style, b[i].style));
    }

    function mergedRuns(runs) {
        const out = [];
        for (const r of runs || []) {
            const style = Object.assign(plainStyle(), r.style || {});
            const last = out[out.length - 1];
            if (last && sameStyle(last.style, style)) last.text += r.text;
            else if (r.text !== '') out.push({ text: r.text, style });
        }
        return out;
    }

    // The document the page holds, from the editor's child elements. A block
    // that reads as it was read from the file is handed back exactly as it
    // came (so an untouched paragraph stays untouched); a second element with
    // an id already used (a split paragraph) is a new block; locked islands
    // come back as they were.
    function readDocument(rootEl, original) {
        const byId = new Map();
        for (const b of (original && original.blocks) || []) if (b.id) byId.set(b.id, b);
        const seen = new Set();
        const blocks = [];
        let loose = null;
        for (const child of Array.from(rootEl.childNodes || [])) {
            if (child.nodeType === 3) {
                if (!child.nodeValue) continue;
                if (!loose) {
                    loose = { id: '', locked: false, runs: [], align: '', lockedLabel: '' };
                    blocks.push(loose);
                }
                loose.runs = mergedRuns(loose.runs.concat([{ text: child.nodeValue, style: plainStyle() }]));
                continue;
            }
            if (child.nodeType !== 1) continue;
            loose = null;
            const attr = (n) => (child.getAttribute ? child.getAttribute(n) : null);
            let id = attr('data-id') || '';
            if (id && seen.has(id)) id = '';
            if (id) seen.add(id);
            if (attr('data-locked') === '1' && byId.has(id)) {
                blocks.push(byId.get(id));
                continue;
            }
            const block = { id, locked: false, runs: runsOf(child), align: alignOf(child), lockedLabel: '' };
            const before = id ? byId.get(id) : null;
            if (before && !before.locked && sameRuns(mergedRuns(before.runs), block.runs) &&
                (before.align || '') === block.align) {
                blocks.push(before);
            } else {
                blocks.push(block);
            }
        }
        return {
            format: (original && original.format) || 'txt',
            blocks,
            cannotCarry: (original && original.cannotCarry) || [],
        };
    }

    // The night page's ink rules: the page's default ink and one rule per
    // document colour that is drawn lighter. Display only: the colours in the
    // document stay as they are.
    function inkCss(ink, baseInk) {
        let css = '.night #page{color:' + baseInk + ';caret-color:' + baseInk + '}';
        for (const [real, shown] of Object.entries(ink || {})) {
            if (!/^#[0-9a-f]{6}$/.test(real) || !/^#[0-9a-f]{6}$/.test(shown)) continue;
            css += '.night #page font[color="' + real + '" i]{color:' + shown + '}';
        }
        return css;
    }

    const api = { pageGeometry, keyCommand, toggleRuns, escapeHtml, runHtml, blockHtml, documentHtml, styleOf,
        runsOf, readDocument, inkCss, mergedRuns, hexOf };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrEditorCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
