// Read-aloud from the status bar: ▶ reads from the current page on (❚❚
// pauses, ▶ again resumes), ■ stops, and the speed menu sets the pace. The
// application speaks the text this page leaves in __qmrSpeakText and reports
// each word (qmrSpeakRange), its state (qmrSpeakState) and the end
// (qmrSpeakDone), each with the number of the reading it belongs to; reports
// of a reading this page has moved past are ignored. The spoken word is
// marked on its page, and a long document is read a run of pages at a time.
import { menuButton } from './reader-menu.js';

const rules = window.QmrSpeechCore;

// `group`: the status-bar element the controls go in; `viewer`: pdf.js's viewer.
export function createReadAloud({ group, viewer }) {
    let state = 'idle'; // idle, loading, playing, paused
    let gen = 0;
    let reading = null; // { pages: [{page, items}], segments, next }
    let speed = 1;
    let markedPage = 0;
    const textOf = new Map(); // page number -> its text items

    function button(id, text, label) {
        const b = document.createElement('button');
        b.type = 'button';
        b.id = id;
        b.textContent = text;
        b.title = label;
        b.setAttribute('aria-label', label);
        group.append(b);
        return b;
    }
    const play = button('speakplay', '\u25B6', 'Read aloud');
    const stop = button('speakstop', '\u25A0', 'Stop reading');
    const pace = button('speakspeed', rules.speedLabel(speed), 'Reading speed');

    function render() {
        const pausable = state === 'playing';
        play.textContent = pausable ? '\u275A\u275A' : '\u25B6';
        const label = pausable ? 'Pause reading' : state === 'paused' ? 'Resume reading' : 'Read aloud';
        play.title = label;
        play.setAttribute('aria-label', label);
        play.disabled = state === 'loading';
        stop.disabled = state === 'idle';
        group.dataset.state = state;
    }

    async function itemsOf(page) {
        if (!textOf.has(page)) {
            const p = await viewer.pdfDocument.getPage(page);
            const content = await p.getTextContent();
            textOf.set(page, content.items.filter((item) => typeof item.str === 'string'));
        }
        return textOf.get(page);
    }

    // Reads a run of pages from `first`; an empty run ends the reading.
    async function readFrom(first) {
        const mine = ++gen;
        state = 'loading';
        render();
        const pages = [];
        const lengths = [];
        try {
            for (let page = first; page <= viewer.pagesCount; page++) {
                const items = await itemsOf(page);
                if (mine !== gen) return;
                lengths[page - 1] = rules.speechText([{ page, items }]).text.length;
                pages.push({ page, items });
                if (rules.chunkLength(lengths, first) < pages.length) {
                    pages.pop();
                    break;
                }
            }
        } catch (e) {
            if (mine === gen) finish();
            return;
        }
        if (!pages.length) {
            finish();
            return;
        }
        const { text, segments } = rules.speechText(pages);
        reading = { pages, segments, next: first + pages.length };
        window.__qmrSpeakText = text;
        state = 'playing';
        render();
        qmrSend(rules.speakAddress(rules.rateForSpeed(speed), mine));
    }

    function finish() {
        state = 'idle';
        reading = null;
        window.__qmrSpeakText = '';
        unmark();
        render();
    }

    function unmark() {
        for (const m of document.querySelectorAll('.qmr-speak-mark')) m.remove();
    }

    // Where the spoken characters of an item are drawn on its page, relative
    // to the page: from the text layer's span of the item when it is there
    // (exact), else estimated along the item's baseline.
    function placeOf(view, entry, part) {
        const layer = view.div.querySelector('.textLayer');
        const spans = layer ? layer.querySelectorAll('span:not(.markedContent)') : [];
        const node = spans.length === entry.items.length ? spans[part.item].firstChild : null;
        if (node && node.nodeType === Node.TEXT_NODE && node.length >= part.to) {
            const range = document.createRange();
            range.setStart(node, part.from);
            range.setEnd(node, part.to);
            const r = range.getBoundingClientRect();
            const page = view.div.getBoundingClientRect();
            if (r.width > 0) {
                return {
                    left: r.left - page.left - view.div.clientLeft,
                    top: r.top - page.top - view.div.clientTop,
                    width: r.width,
                    height: r.height,
                };
            }
        }
        const item = entry.items[part.item];
        const [, , c, d, e, f] = item.transform;
        const size = Math.hypot(c, d) || item.height || 10;
        const units = item.str.length || 1;
        const x0 = e + (item.width * part.from) / units;
        const x1 = e + (item.width * part.to) / units;
        const r = view.viewport.convertToViewportRectangle([x0, f - 0.25 * size, x1, f + 0.9 * size]);
        return {
            left: Math.min(r[0], r[2]),
            top: Math.min(r[1], r[3]),
            width: Math.abs(r[2] - r[0]),
            height: Math.abs(r[3] - r[1]),
        };
    }

    // Marks the spoken part of each item on its page, turning to the page
    // when the reading moves on to it.
    function mark(parts) {
        unmark();
        for (const part of parts) {
            const entry = reading.pages.find((p) => p.page === part.page);
            const view = viewer.getPageView(part.page - 1);
            if (!entry || !entry.items[part.item] || !view || !view.viewport || !view.div) continue;
            const place = placeOf(view, entry, part);
            const m = document.createElement('div');
            m.className = 'qmr-speak-mark';
            for (const key of ['left', 'top', 'width', 'height']) m.style[key] = place[key] + 'px';
            view.div.append(m);
        }
        const page = parts.length ? parts[0].page : 0;
        if (page && page !== markedPage) {
            markedPage = page;
            if (page !== viewer.currentPageNumber) viewer.scrollPageIntoView({ pageNumber: page });
        }
    }

    window.qmrSpeakRange = (location, length, forGen) => {
        if (forGen !== gen || !reading || state === 'idle') return;
        mark(rules.locate(reading.segments, location, length));
    };
    window.qmrSpeakState = (what, forGen) => {
        if (forGen !== gen || state === 'idle') return;
        if (what === 'playing' || what === 'paused') state = what;
        if (what === 'stopped') {
            finish();
            return;
        }
        render();
    };
    window.qmrSpeakDone = (forGen) => {
        if (forGen !== gen || !reading) return;
        unmark();
        if (reading.next <= viewer.pagesCount) readFrom(reading.next);
        else finish();
    };

    play.addEventListener('click', () => {
        if (state === 'idle') {
            markedPage = 0;
            readFrom(viewer.currentPageNumber || 1);
        } else if (state === 'playing') {
            qmrSend('qeliz://speakpause');
        } else if (state === 'paused') {
            qmrSend('qeliz://speakresume');
        }
    });
    stop.addEventListener('click', () => {
        if (state === 'idle') return;
        gen++; // what the stopped reading still reports is ignored
        finish();
        qmrSend('qeliz://speakstop');
    });
    // A new pace starts the page being read again at that pace.
    menuButton(pace, 'Reading speed', () =>
        rules.SPEEDS.map((s) => ({
            label: rules.speedLabel(s),
            id: 'speed-' + s,
            run: () => {
                speed = s;
                pace.textContent = rules.speedLabel(s);
                if (state === 'playing' || state === 'paused') readFrom(markedPage || viewer.currentPageNumber || 1);
            },
        }))
    );

    render();
    return { stop: () => stop.click() };
}
