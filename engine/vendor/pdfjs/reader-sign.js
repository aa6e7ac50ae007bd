// The reader's Sign mode: the status bar's Sign button opens a panel with a
// pad to draw a signature on; a click on a page places it there, and a
// placed signature can be dragged to move it and by its corner to resize it.
// The marks live in "window.__qmrSignMarks" (page, PDF rectangle, PNG as
// base64); "Save signed copy…" asks the application ("signsave"), which
// burns them into a copy and shows that copy in the tab. "Import…" asks the
// application for a signature from a picture or a PDF ("signimport"; a file
// dropped in Sign mode goes the same way), which comes back through
// qmrSignImportNative or qmrSignImportPdfNative; its paper is made
// transparent here.
import { getDocument } from './build/pdf.mjs';

const core = window.QmrSignCore;

const INK = '#1c2a66';
const PAD_WIDTH = 420;
const PAD_HEIGHT = 140;

function el(tag, props, children) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const c of children || []) e.append(c);
    return e;
}

function createSignMode({ button, pdfViewer, eventBus, docName }) {
    if (!button) return;
    const pad = el('canvas', { id: 'signpad', width: PAD_WIDTH, height: PAD_HEIGHT });
    pad.setAttribute('aria-label', 'Signature pad: draw your signature here');
    pad.setAttribute('role', 'img');
    const clear = el('button', { type: 'button', id: 'signclear', textContent: 'Clear' });
    const use = el('button', { type: 'button', id: 'signuse', textContent: 'Use this signature' });
    const importer = el('button', { type: 'button', id: 'signimportbtn', textContent: 'Import\u2026', title: 'Use a picture or a PDF of your signature' });
    const redraw = el('button', { type: 'button', id: 'signredraw', textContent: 'Draw again' });
    const preview = el('img', { id: 'signpreview', alt: 'Your signature' });
    const hint = el('p', { id: 'signhint' });
    const save = el('button', { type: 'button', id: 'signsave', textContent: 'Save signed copy\u2026' });
    const close = el('button', { type: 'button', id: 'signclose', textContent: 'Done', title: 'Leave Sign mode (Escape)' });
    const drawing = el('div', { id: 'signdrawing' }, [pad, el('div', { className: 'signrow' }, [clear, use, importer])]);
    const placing = el('div', { id: 'signplacing', hidden: true }, [preview, el('div', { className: 'signrow' }, [redraw])]);
    const panel = el('section', { id: 'signpanel', hidden: true }, [
        el('h2', { textContent: 'Sign' }),
        drawing,
        placing,
        hint,
        el('div', { className: 'signrow end' }, [close, save]),
    ]);
    panel.setAttribute('aria-label', 'Sign this document');
    document.body.append(panel);

    let signature = null; // { png, width, height } of the drawn signature, cropped to its ink
    let marks = []; // { id, page, rect, png, width, height }
    let nextId = 1;

    function publish() {
        window.__qmrSignMarks = core.marksForApp(marks);
        save.disabled = marks.length === 0;
        hint.textContent = !signature
            ? 'Draw your signature with the mouse or a pen.'
            : marks.length === 0
              ? 'Click on a page to place your signature.'
              : 'Drag a signature to move it, its corner to resize it. Click elsewhere to place it again.';
    }

    // ---- the pad
    const ctx = pad.getContext('2d');
    let stroke = null;
    let inked = false;
    function padPoint(ev) {
        const r = pad.getBoundingClientRect();
        return { x: ((ev.clientX - r.left) * pad.width) / r.width, y: ((ev.clientY - r.top) * pad.height) / r.height };
    }
    pad.addEventListener('pointerdown', (ev) => {
        ev.preventDefault();
        pad.setPointerCapture(ev.pointerId);
        stroke = padPoint(ev);
        ctx.strokeStyle = INK;
        ctx.lineWidth = 3;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        ctx.beginPath();
        ctx.moveTo(stroke.x, stroke.y);
        ctx.lineTo(stroke.x + 0.1, stroke.y);
        ctx.stroke();
        inked = true;
        use.disabled = false;
    });
    pad.addEventListener('pointermove', (ev) => {
        if (!stroke) return;
        const p = padPoint(ev);
        ctx.beginPath();
        ctx.moveTo(stroke.x, stroke.y);
        ctx.lineTo(p.x, p.y);
        ctx.stroke();
        stroke = p;
    });
    const endStroke = () => {
        stroke = null;
    };
    pad.addEventListener('pointerup', endStroke);
    pad.addEventListener('pointercancel', endStroke);
    function clearPad() {
        ctx.clearRect(0, 0, pad.width, pad.height);
        inked = false;
        use.disabled = true;
    }
    clear.onclick = clearPad;

    // The inked part of a canvas becomes the signature to place.
    function takeSignature(source) {
        const sctx = source.getContext('2d');
        const data = sctx.getImageData(0, 0, source.width, source.height);
        const box = core.inkBox(data.data, source.width, source.height, 4);
        if (!box) return false;
        const crop = el('canvas', { width: box.width, height: box.height });
        crop.getContext('2d').putImageData(sctx.getImageData(box.x, box.y, box.width, box.height), 0, 0);
        const url = crop.toDataURL('image/png');
        signature = { png: url.slice(url.indexOf(',') + 1), width: box.width, height: box.height };
        preview.src = url;
        drawing.hidden = true;
        placing.hidden = false;
        publish();
        return true;
    }
    use.onclick = () => {
        if (inked) takeSignature(pad);
    };

    // ---- signatures from files
    importer.onclick = () => {
        location.href = 'qeliz://signimport';
    };
    const toast = (text) => window.__qmrToast && window.__qmrToast(text);
    // A picture on a canvas of its own size, its paper made transparent.
    function importCanvas(source, width, height) {
        const canvas = el('canvas', { width: Math.max(1, width), height: Math.max(1, height) });
        const cctx = canvas.getContext('2d');
        cctx.drawImage(source, 0, 0, canvas.width, canvas.height);
        const data = cctx.getImageData(0, 0, canvas.width, canvas.height);
        core.clearWhite(data.data);
        cctx.putImageData(data, 0, 0);
        setMode(true);
        if (!takeSignature(canvas)) toast('That picture holds no signature: it is all background.');
    }
    window.qmrSignImportNative = (url) => {
        const img = new Image();
        img.onload = () => importCanvas(img, img.naturalWidth, img.naturalHeight);
        img.onerror = () => toast('Could not read that image.');
        img.src = url;
    };
    // The first page of a signature PDF, drawn at twice its size.
    window.qmrSignImportPdfNative = async (b64) => {
        try {
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const pdf = await getDocument({ data: bytes, isEvalSupported: false }).promise;
            const first = await pdf.getPage(1);
            const viewport = first.getViewport({ scale: 2 });
            const canvas = el('canvas', { width: Math.ceil(viewport.width), height: Math.ceil(viewport.height) });
            const cctx = canvas.getContext('2d');
            cctx.fillStyle = '#fff';
            cctx.fillRect(0, 0, canvas.width, canvas.height);
            await first.render({ canvasContext: cctx, viewport }).promise;
            importCanvas(canvas, canvas.width, canvas.height);
            pdf.destroy();
        } catch (e) {
            toast('Could not read that PDF.');
        }
    };
    redraw.onclick = () => {
        signature = null;
        clearPad();
        drawing.hidden = false;
        placing.hidden = true;
        publish();
    };

    // ---- marks on the pages
    const pageSize = (view) => ({ width: view.viewport.width, height: view.viewport.height });
    function drawMarks(view) {
        if (!view || !view.div) return;
        for (const old of view.div.querySelectorAll('.qmr-signmark')) old.remove();
        for (const m of marks) {
            if (m.page !== view.id) continue;
            const box = core.rectToBox(m.rect, (r) => view.viewport.convertToViewportRectangle(r));
            const img = el('img', { src: 'data:image/png;base64,' + m.png, alt: '', draggable: false });
            const handle = el('span', { className: 'qmr-signhandle', title: 'Drag to resize' });
            const remove = el('button', { type: 'button', className: 'qmr-signremove', textContent: '\u00d7', title: 'Remove this signature' });
            remove.setAttribute('aria-label', 'Remove this signature');
            const mark = el('div', { className: 'qmr-signmark', tabIndex: 0 }, [img, handle, remove]);
            mark.dataset.mark = String(m.id);
            mark.setAttribute('role', 'img');
            mark.setAttribute('aria-label', 'Signature on page ' + m.page + '; arrow keys move it, Delete removes it');
            place(mark, box);
            remove.onclick = (ev) => {
                ev.stopPropagation();
                removeMark(m.id);
            };
            mark.addEventListener('pointerdown', (ev) => startDrag(ev, m, view, mark, ev.target === handle));
            mark.addEventListener('keydown', (ev) => keyMove(ev, m, view));
            view.div.append(mark);
        }
    }
    function place(node, box) {
        Object.assign(node.style, { left: box.left + 'px', top: box.top + 'px', width: box.width + 'px', height: box.height + 'px' });
    }
    function redrawPage(page) {
        drawMarks(pdfViewer.getPageView(page - 1));
    }
    function setRect(m, view, box) {
        m.rect = core.boxToRect(box, (x, y) => view.viewport.convertToPdfPoint(x, y));
    }
    function removeMark(id) {
        const m = marks.find((x) => x.id === id);
        marks = marks.filter((x) => x.id !== id);
        if (m) redrawPage(m.page);
        publish();
    }
    function startDrag(ev, m, view, node, resizing) {
        if (ev.button !== 0 || ev.target.closest('.qmr-signremove')) return;
        ev.preventDefault();
        ev.stopPropagation();
        node.setPointerCapture(ev.pointerId);
        node.focus();
        const start = { x: ev.clientX, y: ev.clientY };
        const from = core.rectToBox(m.rect, (r) => view.viewport.convertToViewportRectangle(r));
        let box = from;
        const move = (e) => {
            const dx = e.clientX - start.x;
            const dy = e.clientY - start.y;
            box = resizing ? core.resizeBox(from, dx, dy, pageSize(view)) : core.moveBox(from, dx, dy, pageSize(view));
            place(node, box);
        };
        const end = () => {
            node.removeEventListener('pointermove', move);
            node.removeEventListener('pointerup', end);
            node.removeEventListener('pointercancel', end);
            setRect(m, view, box);
            publish();
        };
        node.addEventListener('pointermove', move);
        node.addEventListener('pointerup', end);
        node.addEventListener('pointercancel', end);
    }
    function keyMove(ev, m, view) {
        const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
        if (ev.key === 'Delete' || ev.key === 'Backspace') {
            ev.preventDefault();
            removeMark(m.id);
            return;
        }
        const step = steps[ev.key];
        if (!step) return;
        ev.preventDefault();
        const k = ev.shiftKey ? 10 : 2;
        const from = core.rectToBox(m.rect, (r) => view.viewport.convertToViewportRectangle(r));
        setRect(m, view, core.moveBox(from, step[0] * k, step[1] * k, pageSize(view)));
        redrawPage(m.page);
        const again = view.div.querySelector('[data-mark="' + m.id + '"]');
        if (again) again.focus();
        publish();
    }

    // A click on a page, in Sign mode with a signature drawn, places it there.
    document.getElementById('viewerContainer').addEventListener('click', (ev) => {
        if (!document.body.classList.contains('signing') || !signature) return;
        if (ev.target.closest('.qmr-signmark')) return;
        const pageDiv = ev.target.closest('.page[data-page-number]');
        if (!pageDiv) return;
        const view = pdfViewer.getPageView(Number(pageDiv.dataset.pageNumber) - 1);
        if (!view) return;
        ev.preventDefault();
        ev.stopPropagation();
        const r = pageDiv.getBoundingClientRect();
        const point = { x: ev.clientX - r.left - pageDiv.clientLeft, y: ev.clientY - r.top - pageDiv.clientTop };
        const width = core.placeWidth(pdfViewer.currentScale);
        const box = core.placeBox(point, width, (width * signature.height) / signature.width, pageSize(view));
        const m = { id: nextId++, page: view.id, png: signature.png, rect: [0, 0, 0, 0] };
        setRect(m, view, box);
        marks.push(m);
        redrawPage(m.page);
        publish();
    }, true);
    eventBus.on('pagerendered', ({ pageNumber }) => redrawPage(pageNumber));

    // ---- the mode
    function setMode(on) {
        document.body.classList.toggle('signing', on);
        panel.hidden = !on;
        button.setAttribute('aria-pressed', on ? 'true' : 'false');
        if (on) publish();
    }
    button.onclick = () => setMode(!document.body.classList.contains('signing'));
    close.onclick = () => setMode(false);
    panel.addEventListener('keydown', (ev) => {
        if (ev.key === 'Escape') setMode(false);
    });
    save.onclick = () => {
        if (!marks.length) return;
        window.__qmrSignMarks = core.marksForApp(marks);
        location.href = core.saveAddress(docName, marks.length);
    };

    // The application wrote the copy: these marks are in it now.
    window.__qmrSignDone = () => {
        const pages = new Set(marks.map((m) => m.page));
        marks = [];
        for (const p of pages) redrawPage(p);
        setMode(false);
        window.__qmrSignMarks = [];
    };
    window.qmrSignSaveDone = () => {
        if (window.qmrOfferSignedPrint) window.qmrOfferSignedPrint();
    };
    clearPad();
    publish();
}

// The Sign button sits before Print, usable once the document's pages are laid out.
{
    const query = new URLSearchParams(location.search);
    const viewer = window.pdfViewer;
    const button = el('button', { type: 'button', id: 'signbtn', textContent: 'Sign', title: 'Sign: draw your signature and place it on the pages' });
    button.setAttribute('aria-pressed', 'false');
    document.getElementById('printbtn').before(button);
    button.disabled = !(viewer.pagesCount > 0);
    viewer.eventBus.on('pagesinit', () => {
        button.disabled = false;
    });
    createSignMode({ button, pdfViewer: viewer, eventBus: viewer.eventBus, docName: query.get('orig') || query.get('pdf') || '' });
}
