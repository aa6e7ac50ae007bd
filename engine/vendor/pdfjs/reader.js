// The reader page: shows the document named by the address through pdf.js,
// reports to the application and answers the page functions it calls.
// Theme and view-state functions live in reader.html's inline script.
import * as pdfjsLib from './build/pdf.mjs';
// The viewer reads pdf.js from globalThis.pdfjsLib, which the import above sets.
import { EventBus, LinkTarget, PDFLinkService, PDFViewer } from './web/pdf_viewer.mjs';
import { setDocumentControls } from './reader-controls.js';
import { routeFormLinks, setupContents } from './reader-contents.js';
import { keepPageKeys, trackInputKind } from './reader-focus.js';
import { createPageRail } from './reader-pages.js';
import { createReadAloud } from './reader-speech.js';
import { setupForms } from './reader-forms.js';
import { setupAnnotations } from './reader-annotate.js';
import { setupPrint } from './reader-print.js';
import { createThumbnails } from './reader-thumbs.js';
import { createToolsMenu } from './reader-tools.js';
import { createReadingMode } from './reader-reading.js';
import { setupTitleRename } from './reader-rename.js';
import { setupShare } from './reader-share.js';
import {
    DocumentMissing,
    cleanupWhenIdle,
    documentSource,
    mark,
    releaseFarPages,
    releaseFarThumbs,
} from './reader-memory.js';
import { worker } from './reader-worker.js';

mark('script');

const core = window.QmrReaderCore;
const address = core.parseAddress(location.search);
// Data files (cmaps, fonts, colour profiles, wasm) come from the engine
// scheme's data address.
const base = core.engineBase(location.href, window.__qmrEngineScheme);
// The worker started with the page (reader-worker.js), before the document is fetched.
worker.promise.then(() => mark('worker'), () => {});

const $ = (id) => document.getElementById(id);
const container = $('viewerContainer');

function post(body) {
    try {
        window.webkit.messageHandlers.quillmar.postMessage(body);
    } catch (e) {
        // Outside the application (a plain browser) there is nobody to tell.
    }
}

// ---- toasts and notices ----------------------------------------------------

let toastTimer = null;
function toast(text, bad) {
    const el = $('toast');
    el.textContent = String(text == null ? '' : text);
    el.classList.toggle('bad', !!bad);
    el.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('shown'), bad ? 6000 : 3500);
}
window.__qmrToast = toast;
window.qmrToast = toast;

function notice(text) {
    const el = $('notice');
    el.textContent = text;
    el.hidden = !text;
}

// ---- the viewer ------------------------------------------------------------

const eventBus = new EventBus();
const linkService = new PDFLinkService({ eventBus, externalLinkTarget: LinkTarget.NONE });
const pdfViewer = new PDFViewer({
    container,
    eventBus,
    linkService,
    // Form fields are filled in place (reader-forms.js saves them).
    annotationMode: pdfjsLib.AnnotationMode.ENABLE_FORMS,
    imageResourcesPath: 'web/images/',
    maxCanvasPixels: window.QmrReaderMemory.MAX_CANVAS_PIXELS,
});
linkService.setViewer(pdfViewer);
// Making the viewer emptied its element, page 1's picture with it.
window.QmrFirstPicture.restore();
releaseFarPages(pdfViewer, eventBus);
cleanupWhenIdle(pdfViewer, eventBus);
window.pdfViewer = pdfViewer;

let zoomWithWindow = address.zoomWithWindow;

// Positions to go back to after a jump (a link, the page box).
const backStack = [];
function rememberPosition() {
    const st = core.viewState(qmrLocation, {});
    if (!st) return;
    backStack.push(st);
    if (backStack.length > 50) backStack.shift();
    forwardStack.length = 0;
}
// Positions left by going back, newest last; a new jump forgets them.
const forwardStack = [];
for (const name of ['goToDestination', 'goToPage']) {
    const original = linkService[name].bind(linkService);
    linkService[name] = (...args) => {
        rememberPosition();
        return original(...args);
    };
}
window.qmrNav = {
    back() {
        const st = backStack.pop();
        if (!st) return false;
        const here = core.viewState(qmrLocation, {});
        if (here) forwardStack.push(here);
        restoreView(st);
        return true;
    },
    forward() {
        const st = forwardStack.pop();
        if (!st) return false;
        const here = core.viewState(qmrLocation, {});
        if (here) backStack.push(here);
        restoreView(st);
        return true;
    },
};
// Alt+Right goes forward again (Alt+Left, Back, is the menu's second key).
document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowRight' || !ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    ev.preventDefault();
    window.qmrNav.forward();
});

function restoreView(st) {
    const count = pdfViewer.pagesCount;
    const page = core.clampPage(st.page, count);
    if (page === null) return false;
    if (st.zoom) pdfViewer.currentScaleValue = st.zoom;
    if (Number.isFinite(st.left) && Number.isFinite(st.top)) {
        pdfViewer.scrollPageIntoView({
            pageNumber: page,
            destArray: [null, { name: 'XYZ' }, st.left, st.top, null],
            allowNegativeOffset: true,
        });
    } else {
        pdfViewer.currentPageNumber = page;
    }
    return true;
}
window.qmrReader = { restoreView };
// What the application reads of the page when it looks into a share.
window.QuillmarReader = window.QuillmarReader || {};
window.QuillmarReader._share = {
    open: () => !!pdfViewer.pdfDocument,
    total: () => pdfViewer.pagesCount || null,
};

// ---- status bar --------------------------------------------------------------

function showStatusBar(show) {
    document.body.classList.toggle('nostatusbar', !show);
}
window.qmrStatusBar = (show) => showStatusBar(!!show);
window.qmrZoomWithWin = (on) => {
    zoomWithWindow = !!on;
};
showStatusBar(address.statusBar);

const pagebox = $('pagebox');
pagebox.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const page = core.clampPage(pagebox.value.trim(), pdfViewer.pagesCount);
    if (page === null) {
        pagebox.value = String(pdfViewer.currentPageNumber || '');
        return;
    }
    if (page !== pdfViewer.currentPageNumber) rememberPosition();
    pdfViewer.currentPageNumber = page;
    container.focus();
});
$('prevpage').onclick = () => {
    if (pdfViewer.currentPageNumber > 1) pdfViewer.currentPageNumber--;
};
$('nextpage').onclick = () => {
    if (pdfViewer.currentPageNumber < pdfViewer.pagesCount) pdfViewer.currentPageNumber++;
};
$('zoomin').onclick = () => pdfViewer.increaseScale();
$('zoomout').onclick = () => pdfViewer.decreaseScale();
// The zoom figure brings a zoomed page back to the width, then the whole page.
$('zoomlabel').onclick = () => {
    pdfViewer.currentScaleValue = pdfViewer.currentScaleValue === 'page-width' ? 'page-fit' : 'page-width';
};
// Ctrl and the wheel zoom the document, not the page around it.
container.addEventListener(
    'wheel',
    (ev) => {
        if (!ev.ctrlKey || !ev.deltaY) return;
        ev.preventDefault();
        if (ev.deltaY < 0) pdfViewer.increaseScale();
        else pdfViewer.decreaseScale();
    },
    { passive: false }
);

eventBus.on('pagechanging', ({ pageNumber }) => {
    if (document.activeElement !== pagebox) pagebox.value = String(pageNumber);
    if (thumbsMade) markThumb(pageNumber);
});
eventBus.on('scalechanging', ({ scale }) => {
    $('zoomlabel').textContent = Math.round(scale * 100) + '%';
});
eventBus.on('updateviewarea', ({ location }) => {
    qmrLocation = location;
});

window.addEventListener('resize', () => {
    const value = pdfViewer.currentScaleValue;
    if (zoomWithWindow && core.NAMED_ZOOMS.includes(value)) pdfViewer.currentScaleValue = value;
});

routeFormLinks({ container, pdfDocument: () => pdfViewer.pdfDocument });
// Links: web addresses go to the application, which opens them in the
// browser; nothing else may navigate the page away.
container.addEventListener(
    'click',
    (ev) => {
        const a = ev.target.closest && ev.target.closest('a[href]');
        if (!a || a.getAttribute('href').startsWith('#')) return;
        ev.preventDefault();
        if (core.isWebLink(a.href)) post(core.messages.openExternal(a.href));
    },
    true
);

// ---- contents and page thumbnails ------------------------------------------------

let thumbsMade = false;

function toggleSidebar(kind) {
    for (const other of ['toc', 'thumbs', 'search', 'links']) if (other !== kind) document.body.classList.remove('show-' + other);
    const shown = document.body.classList.toggle('show-' + kind);
    if (shown && kind === 'thumbs') makeThumbs();
    if (shown && kind === 'toc') contents.request();
    // The viewer keeps its zoom mode across the narrower width.
    const value = pdfViewer.currentScaleValue;
    if (core.NAMED_ZOOMS.includes(value)) pdfViewer.currentScaleValue = value;
}
const contents = setupContents({ box: $('toc'), goToPage: (page) => (pdfViewer.currentPageNumber = page) });
$('toctgl').onclick = () => toggleSidebar('toc');
$('thumbtgl').onclick = () => toggleSidebar('thumbs');
window.qmrToggleSidebar = toggleSidebar;
window.qmrShowSidebar = (kind) => {
    if (!document.body.classList.contains('show-' + kind)) toggleSidebar(kind);
};

const loadToken = core.loadToken(address.gen, performance.timeOrigin);
// Thumbnails are rendered by the application ("xqpage"), one request per
// page as it scrolls into view, or drawn here when it cannot read the document.
const thumbnails = createThumbnails({
    box: $('thumbs'),
    // The load's own token in every address: after an edit the reader
    // reloads, and a picture of the old page must not be served from a cache.
    nativeAddress: (index, width) => core.pageImageAddress(address.pdf, index, width, loadToken),
    width: Math.round(160 * (window.devicePixelRatio || 1)),
});

function goToPage(page) {
    if (page !== pdfViewer.currentPageNumber) rememberPosition();
    pdfViewer.currentPageNumber = page;
}

// Page operations act on the document the window opened (for a converted
// document, the original).
const rail = createPageRail({
    box: $('thumbs'),
    sidebar: $('sidebar'),
    path: address.orig || address.pdf,
    pageCount: () => pdfViewer.pagesCount,
    currentPage: () => pdfViewer.currentPageNumber,
    goToPage,
    showRail: () => {
        if (!document.body.classList.contains('show-thumbs')) toggleSidebar('thumbs');
    },
});
window.__qmrRailDropIndex = (x, y) => JSON.stringify(rail.dropIndex(x, y));
const readingMode = createReadingMode({ viewer: pdfViewer, toast });
createToolsMenu({
    button: $('toolsmenu'),
    path: address.orig || address.pdf,
    currentPage: () => pdfViewer.currentPageNumber,
    readingMode: () => readingMode.toggle(),
});
window.qmrPageOpDone = () => rail.pageOpDone();
// What the page holds that is written nowhere yet, named for the person
// ("form entries", "annotations"): the application asks before a reload
// would drop it.
const unsavedParts = [];
window.__qmrUnsavedWork = () =>
    unsavedParts
        .map((part) => {
            try {
                return part();
            } catch (e) {
                return '';
            }
        })
        .filter(Boolean);
const unsaved = (part) => unsavedParts.push(part);
setupForms({ pdfViewer, eventBus, path: address.orig || address.pdf, unsaved });
setupAnnotations({ pdfViewer, eventBus, path: address.orig || address.pdf, toast, unsaved });
setupPrint({ pdfViewer });

createReadAloud({ group: $('speech'), viewer: pdfViewer });

function makeThumbs() {
    if (thumbsMade || !pdfViewer.pagesCount) return;
    thumbsMade = true;
    const box = $('thumbs');
    for (let i = 0; i < pdfViewer.pagesCount; i++) {
        const img = document.createElement('img');
        img.loading = 'lazy';
        img.alt = 'Page ' + (i + 1);
        thumbnails.show(img, i);
        box.append(rail.thumb(i + 1, img));
    }
    rail.attach();
    releaseFarThumbs(box, $('sidebar'));
    markThumb(pdfViewer.currentPageNumber);
}

function markThumb(page) {
    for (const b of $('thumbs').querySelectorAll('button[data-page]')) {
        b.classList.toggle('current', b.dataset.page === String(page));
    }
}

function outlineList(items) {
    const ul = document.createElement('ul');
    for (const item of items) {
        const li = document.createElement('li');
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = item.title || '(untitled)';
        b.onclick = () => {
            if (item.dest) linkService.goToDestination(item.dest);
            else if (core.isWebLink(item.url)) post(core.messages.openExternal(item.url));
        };
        li.append(b);
        if (item.items && item.items.length) li.append(outlineList(item.items));
        ul.append(li);
    }
    return ul;
}

async function makeOutline(doc) {
    const box = $('toc');
    let outline = null;
    try {
        outline = await doc.getOutline();
    } catch (e) {
        outline = null;
    }
    box.replaceChildren();
    if (outline && outline.length) {
        box.append(outlineList(outline));
    } else {
        const p = document.createElement('div');
        p.className = 'empty';
        p.textContent = 'This document has no table of contents.';
        box.append(p);
    }
}

// ---- opening ------------------------------------------------------------------

const docName = address.orig || address.pdf;
$('docname').textContent = docName.split('/').pop();
setupTitleRename({ label: $('docname'), path: docName });
setupShare({ button: $('sharebtn'), path: docName });
// The application's own light/dark toggle: a choice by hand, which holds over
// the night schedule until its next change.
$('themebtn').onclick = () => {
    qmrSend('qeliz://appearance');
};
document.title = docName.split('/').pop() || 'Reader';

// The application's picture of page 1 stands in until pdf.js draws it.
const firstPicture = window.QmrFirstPicture;
let pictureShown = false;
firstPicture.whenShown((at) => {
    pictureShown = true;
    mark('picture', at);
    if (!pdfViewer.pagesCount) notice('');
});

let firstPaint = false;
eventBus.on('pagerender', () => mark('render'));
eventBus.on('pagerendered', ({ pageNumber, cssTransform, isDetailView }) => {
    if (pageNumber === 1 && !cssTransform && !isDetailView) firstPicture.drop();
    if (firstPaint) return;
    firstPaint = true;
    mark('paint');
    post(core.messages.firstPage(address.gen, 'paint', pdfViewer.pagesCount));
});

trackInputKind();
keepPageKeys(container, $('statusbar'));
setDocumentControls(false);
eventBus.on('pagesinit', () => {
    mark('layout');
    setDocumentControls(true);
    // The picture's stand-in box leaves before the viewer places page 1.
    firstPicture.detach();
    // Set before the viewer's first update, so page 1 is drawn once, at this zoom.
    pdfViewer.currentScaleValue = address.zoom;
    const page = core.clampPage(address.page, pdfViewer.pagesCount);
    if (page !== null) pdfViewer.currentPageNumber = page;
    if (pdfViewer.currentPageNumber === 1) firstPicture.adopt(pdfViewer.getPageView(0).div);
    else firstPicture.drop();
    $('pagecount').textContent = '/ ' + pdfViewer.pagesCount;
    pagebox.value = String(pdfViewer.currentPageNumber);
    rail.restoreAfterReload();
    notice('');
    post(core.messages.firstPage(address.gen, 'page', pdfViewer.pagesCount));
    post(core.messages.displayed(address.gen, address.pdf, address.orig));
    post(core.messages.viewReady());
});

function askPassword(retry) {
    return new Promise((resolve) => {
        const form = $('password');
        const box = $('passwordbox');
        $('passwordlabel').textContent = retry
            ? 'That password did not open the document. Try again.'
            : 'This document is protected by a password.';
        notice('');
        form.hidden = false;
        box.value = '';
        box.focus();
        // Without the password there is nothing to read: the tab goes at once.
        $('passwordclose').onclick = () => {
            qmrSend('qeliz://closenow');
        };
        form.onsubmit = (ev) => {
            ev.preventDefault();
            form.hidden = true;
            resolve(box.value);
        };
    });
}

async function open() {
    if (!address.pdf) {
        notice('No document was given to the reader.');
        return;
    }
    // The picture of page 1 already says the document is coming.
    if (!pictureShown) notice('Opening ' + docName.split('/').pop() + '\u2026');
    const unreadable = (e) => notice('The document could not be read: ' + address.pdf + ' (' + e.message + ')');
    let source;
    try {
        source = await documentSource(core.pdfAddress(address.pdf), unreadable);
    } catch (e) {
        firstPicture.drop();
        if (e instanceof DocumentMissing) notice('The document could not be found: ' + address.pdf);
        else unreadable(e);
        return;
    }
    const task = pdfjsLib.getDocument({
        ...source,
        worker,
        cMapUrl: base + 'cmaps/',
        cMapPacked: true,
        standardFontDataUrl: base + 'standard_fonts/',
        iccUrl: base + 'iccs/',
        wasmUrl: base + 'wasm/',
        isEvalSupported: false,
        enableXfa: false,
    });
    let locked = false;
    task.onPassword = (update, reason) => {
        locked = true;
        firstPicture.drop();
        askPassword(reason === pdfjsLib.PasswordResponses.INCORRECT_PASSWORD).then(update);
    };
    try {
        const doc = await task.promise;
        thumbnails.setDocument(doc, locked);
        mark('document');
        pdfViewer.setDocument(doc);
        linkService.setDocument(doc, null);
        makeOutline(doc);
        // Sharing online reads the document's bytes as loaded (reader-online.js).
        if (window.QuillmarShareOnline) {
            window.QuillmarShareOnline._attach({
                bytes: () => doc.getData(),
                pages: () => pdfViewer.pagesCount || null,
                isOpen: () => pdfViewer.pdfDocument === doc,
                toast,
            });
        }
    } catch (e) {
        firstPicture.drop();
        notice('This document could not be shown: ' + (e && e.message ? e.message : String(e)));
    }
}

open();
