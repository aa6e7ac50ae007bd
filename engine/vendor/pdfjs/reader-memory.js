// How the reader reads its document and keeps its memory small: the document
// comes piece by piece over "xqpdf" (Range requests) instead of whole, pages
// and thumbnails far from view let go of their pixels, and the document's
// caches are emptied once drawing has stopped for a while. Also the open's
// timing steps, which the application and the benchmarks read.
import { PDFDataRangeTransport } from './build/pdf.mjs';
import { RenderingStates } from './web/pdf_viewer.mjs';

const mem = window.QmrReaderMemory;

// ---- the open's steps --------------------------------------------------------

const marks = {};
// When the page began opening its document, since its navigation began: at
// once, or when a spare page was handed the document (beginOpen).
let openedAt = 0;
export function beginOpen() {
    openedAt = performance.now();
}
// Notes the time of a step the first time it is reached (now, or `at`).
export function mark(name, at = performance.now()) {
    if (!(name in marks)) marks[name] = at - openedAt;
}

// The engine's data files (standard fonts, cmaps, colour profiles, wasm)
// fetched so far, with when each started and how long it took.
function dataFetches() {
    return performance
        .getEntriesByType('resource')
        .filter((e) => /\/(standard_fonts|cmaps|iccs|wasm)\//.test(e.name))
        .map((e) => ({
            file: e.name.split('/').slice(-2).join('/'),
            at: Math.round(e.startTime - openedAt),
            took: Math.round(e.duration),
        }));
}

// `origin` is when the page began opening its document, in milliseconds since 1970.
window.__qmrOpenSteps = () => ({
    origin: performance.timeOrigin + openedAt,
    steps: mem.stepList(marks),
    data: dataFetches(),
    parts: partCount,
});

// ---- the document, piece by piece --------------------------------------------

let partCount = 0;

export class DocumentMissing extends Error {}

// Pieces of the document after the first, fetched when pdf.js asks for them.
class PartsTransport extends PDFDataRangeTransport {
    constructor(url, length, first, onFailure) {
        super(length, first);
        this.url = url;
        this.aborted = false;
        this.onFailure = onFailure;
    }

    requestDataRange(begin, end) {
        this.fetchPart(begin, end, 2);
    }

    async fetchPart(begin, end, tries) {
        try {
            const res = await fetch(this.url, { headers: { Range: mem.rangeHeader(begin, end) } });
            const bytes = new Uint8Array(await res.arrayBuffer());
            const range = mem.contentRange(res.headers.get('Content-Range'));
            if (res.status !== 206 || !mem.answersRequest(range, begin, end) || range.total !== this.length ||
                bytes.length !== range.last - range.first + 1) {
                throw new Error('the document changed while it was open');
            }
            partCount++;
            if (!this.aborted) this.onDataRange(begin, bytes);
        } catch (e) {
            if (this.aborted) return;
            if (tries > 1) this.fetchPart(begin, end, tries - 1);
            else this.onFailure(e);
        }
    }

    abort() {
        this.aborted = true;
    }
}

// What pdf.js opens the document at `url` from: its bytes when the first
// answer holds them all (a small document, or an answer without ranges),
// else a transport that fetches the rest as it is needed. Throws
// DocumentMissing on 404 and an Error on any other failure. `onFailure` hears
// of a later piece that could not be read.
export async function documentSource(url, onFailure) {
    let res;
    try {
        res = await fetch(url, { headers: { Range: mem.rangeHeader(0, mem.FIRST_PART) } });
    } catch (e) {
        res = await fetch(url); // an engine that will not send the range header
    }
    if (res.status === 404) throw new DocumentMissing();
    if (res.status !== 200 && res.status !== 206) throw new Error('status ' + res.status);
    const bytes = new Uint8Array(await res.arrayBuffer());
    mark('fetched');
    if (res.status === 200) return { data: bytes };
    const range = mem.contentRange(res.headers.get('Content-Range'));
    if (!mem.answersRequest(range, 0, mem.FIRST_PART) || bytes.length !== range.last + 1) {
        throw new Error('the first part of the document did not come whole');
    }
    if (range.total === bytes.length) return { data: bytes };
    return {
        range: new PartsTransport(url, range.total, bytes, onFailure),
        rangeChunkSize: mem.PART_SIZE,
        // Only the pieces pages in view need: nothing read ahead in the background.
        disableAutoFetch: true,
        disableStream: true,
    };
}

// ---- letting go of what is far from view ----------------------------------

// Pages drawn far from the pages in view lose their canvas and their page
// data (they are drawn again when they come back).
export function releaseFarPages(viewer, eventBus) {
    const release = () => {
        if (!viewer.pagesCount) return;
        const visible = viewer._getVisiblePages();
        const first = visible.first && visible.first.id;
        const last = visible.last && visible.last.id;
        const drawn = [];
        for (const view of viewer._pages) {
            if (view.renderingState === RenderingStates.FINISHED) drawn.push(view.id);
        }
        for (const id of mem.farPages(drawn, first, last, mem.KEEP_PAGES)) viewer._pages[id - 1].destroy();
    };
    eventBus.on('pagerendered', release);
    eventBus.on('updateviewarea', release);
}

// Once nothing has been drawn for a while, the document's caches on both
// sides of the worker (fonts, images, parsed pages) are emptied; they are
// rebuilt for the next page drawn.
export function cleanupWhenIdle(viewer, eventBus) {
    let timer = null;
    const arm = () => {
        clearTimeout(timer);
        timer = setTimeout(run, mem.IDLE_CLEANUP_MS);
    };
    const run = () => {
        const doc = viewer.pdfDocument;
        if (!doc) return;
        if (viewer._pages.some((v) => v.renderingState === RenderingStates.RUNNING)) {
            arm();
            return;
        }
        // A page that started drawing meanwhile makes the cleanup refuse; try later.
        doc.cleanup().catch(arm);
    };
    eventBus.on('pagerendered', arm);
}

// Thumbnails (img elements in `box`, page order) far from those in view give
// up their pictures; the height they had is kept, so nothing moves, and the
// picture is asked for again when they come near.
export function releaseFarThumbs(box, scroller) {
    const imgs = [...box.querySelectorAll('img')];
    const shown = new Set();
    const update = () => {
        if (!shown.size) return;
        const first = Math.min(...shown) + 1;
        const last = Math.max(...shown) + 1;
        imgs.forEach((img, i) => {
            const far = mem.isFar(i + 1, first, last, mem.KEEP_THUMBS);
            if (far && img.getAttribute('src') && img.complete && img.naturalWidth) {
                img.style.height = img.offsetHeight + 'px';
                img.dataset.released = img.getAttribute('src');
                img.removeAttribute('src');
            } else if (!far && img.dataset.released) {
                img.src = img.dataset.released;
                delete img.dataset.released;
            }
        });
    };
    const observer = new IntersectionObserver(
        (entries) => {
            for (const e of entries) {
                const i = imgs.indexOf(e.target);
                if (e.isIntersecting) shown.add(i);
                else shown.delete(i);
            }
            update();
        },
        { root: scroller }
    );
    for (const img of imgs) observer.observe(img);
    return observer;
}
