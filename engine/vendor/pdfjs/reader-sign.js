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
//
// Signatures kept under a name live in the application's secret store, not
// in the page: it hands them over with qmrSignaturesLoad and stores the list
// the page leaves in "__qmrSigVaultOut" on "sigvaultsave". The Signer section
// fills in who signs from the seeded profiles or the person's own card
// ("mecard") and keeps each signer's own signature the same way
// ("sigsignersload", "sigsignerssave"). In a sign run with copies of the
// same form the save can sign them all ("applyall"): the application then
// loads each copy, which asks for the placed marks ("signreplayready"),
// places them through __qmrSignReplay and saves itself ("auto").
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
    const save = el('button', { type: 'button', id: 'signflat', textContent: 'Save signed copy\u2026' });
    const close = el('button', { type: 'button', id: 'signclose', textContent: 'Done', title: 'Leave Sign mode (Escape)' });
    const drawing = el('div', { id: 'signdrawing' }, [pad, el('div', { className: 'signrow' }, [clear, use, importer])]);

    // Keeping the signature in hand under a name.
    const keepName = el('input', { type: 'text', id: 'signkeepname', maxLength: 60, placeholder: 'Name, e.g. Full signature', autocomplete: 'off' });
    keepName.setAttribute('aria-label', 'Name to keep this signature under');
    const keep = el('button', { type: 'button', id: 'signkeep', textContent: 'Keep', title: 'Keep this signature on this computer under the name' });
    const placing = el('div', { id: 'signplacing', hidden: true }, [
        preview,
        el('div', { className: 'signrow' }, [redraw, keepName, keep]),
    ]);

    // The saved signatures: pick one to place, delete one.
    const savedList = el('ul', { id: 'signsavedlist' });
    savedList.setAttribute('aria-label', 'Saved signatures');
    const savedNote = el('p', { id: 'signsavednote', className: 'signnote' });
    const savedPart = el('div', { id: 'signsaved' }, [savedList, savedNote]);

    // Who signs.
    const profile = el('select', { id: 'signprofile' });
    profile.setAttribute('aria-label', 'Signer profile');
    const meCard = el('button', { type: 'button', id: 'signmecard', textContent: 'Use My Card', title: 'Fill in the signer from your own card in the address book' });
    const fieldInputs = {};
    const fieldLabels = { name: 'Name', title: 'Title', company: 'Company', email: 'Email', phone: 'Phone', address: 'Address' };
    const fieldRows = core.SIGNER_FIELDS.map((k) => {
        const input = el('input', { type: k === 'email' ? 'email' : 'text', id: 'signer' + k, autocomplete: 'off' });
        fieldInputs[k] = input;
        return el('label', { className: 'signfield' }, [el('span', { textContent: fieldLabels[k] }), input]);
    });
    const signerMsg = el('p', { id: 'signermsg', className: 'signnote' });
    signerMsg.setAttribute('role', 'status');
    const signerImg = el('img', { id: 'signersigimg', alt: '', hidden: true });
    const signerSigNote = el('span', { id: 'signersignote', className: 'signnote' });
    const signerUse = el('button', { type: 'button', id: 'signersiguse', textContent: 'Use', title: 'Place this signer\u2019s own signature' });
    const signerKeep = el('button', { type: 'button', id: 'signersigkeep', textContent: 'Keep for this signer', title: 'Keep the signature in hand as this signer\u2019s own' });
    const signerForget = el('button', { type: 'button', id: 'signersigforget', textContent: 'Forget', title: 'Forget this signer\u2019s own signature' });
    const typed = el('button', { type: 'button', id: 'signertype', textContent: 'Sign with the typed name', title: 'Place the signer\u2019s name as typed text' });
    const signerPart = el('div', { id: 'signsigner' }, [
        el('div', { className: 'signrow' }, [profile, meCard]),
        el('div', { className: 'signfields' }, fieldRows),
        signerMsg,
        el('div', { className: 'signrow signersig' }, [signerImg, signerSigNote, signerUse, signerKeep, signerForget]),
        el('div', { className: 'signrow' }, [typed]),
    ]);

    // In a sign run with copies of this form: sign them too.
    const run = window.QmrSignRunCore ? window.QmrSignRunCore.runContext(location.search) : null;
    const copies = run && !run.replay ? run.same : 0;
    const applyAll = el('input', { type: 'checkbox', id: 'signapplyall' });
    const applyPart = el('label', { id: 'signcopies', hidden: copies === 0 }, [applyAll, el('span', { textContent: core.copiesLabel(copies) })]);
    window.__qmrSignApplyAll = false;
    applyAll.onchange = () => {
        window.__qmrSignApplyAll = applyAll.checked;
        save.textContent = applyAll.checked ? 'Save signed copies\u2026' : 'Save signed copy\u2026';
    };

    // The panel's three parts, one at a time: the signature in hand, the
    // saved ones, and who signs.
    const inHand = el('div', { id: 'signinhand' }, [drawing, placing]);
    const parts = [
        { id: 'inhand', label: 'Signature', pane: inHand },
        { id: 'saved', label: 'Saved', pane: savedPart },
        { id: 'signer', label: 'Signer', pane: signerPart },
    ];
    const tabs = el('div', { id: 'signtabs' });
    tabs.setAttribute('role', 'tablist');
    tabs.setAttribute('aria-label', 'Sign');
    for (const part of parts) {
        part.tab = el('button', { type: 'button', id: 'signtab-' + part.id, textContent: part.label });
        part.tab.setAttribute('role', 'tab');
        part.tab.setAttribute('aria-controls', part.pane.id);
        part.pane.setAttribute('role', 'tabpanel');
        part.pane.setAttribute('aria-labelledby', part.tab.id);
        part.tab.onclick = () => showPart(part.id);
        tabs.append(part.tab);
    }
    tabs.addEventListener('keydown', (ev) => {
        const step = { ArrowLeft: -1, ArrowRight: 1 }[ev.key];
        if (!step) return;
        ev.preventDefault();
        const at = parts.findIndex((p) => p.tab === document.activeElement);
        const next = parts[(at + step + parts.length) % parts.length];
        showPart(next.id);
        next.tab.focus();
    });
    const onShow = {}; // part id -> what to do when it is first shown
    function showPart(id) {
        for (const part of parts) {
            const on = part.id === id;
            part.pane.hidden = !on;
            part.tab.setAttribute('aria-selected', on ? 'true' : 'false');
            part.tab.tabIndex = on ? 0 : -1;
        }
        const first = onShow[id];
        delete onShow[id];
        if (first) first();
    }

    const panel = el('section', { id: 'signpanel', hidden: true }, [
        el('div', { className: 'signhead' }, [el('h2', { textContent: 'Sign' }), tabs]),
        inHand,
        savedPart,
        signerPart,
        hint,
        applyPart,
        el('div', { className: 'signrow end' }, [close, save]),
    ]);
    panel.setAttribute('aria-label', 'Sign this document');
    document.body.append(panel);
    showPart('inhand');

    let signature = null; // { png, width, height, kind, text } of the signature in hand
    let marks = []; // { id, page, rect, png, kind, text }
    let nextId = 1;
    const toast = (text, hold) => window.__qmrToast && window.__qmrToast(text, hold);

    function publish() {
        window.__qmrSignMarks = core.marksForApp(marks);
        save.disabled = marks.length === 0;
        showKeep();
        showSignerSignature();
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
        stagedNote.hidden = true;
    }
    clear.onclick = clearPad;

    // A picture an assistant staged (a PNG or JPEG data address) is drawn on
    // the pad with its paper made transparent, for the person to check: it
    // becomes the signature in hand only when they choose "Use this
    // signature", and nothing is placed or saved before that. Resolves to
    // {ok: true, width, height} or {ok: false, error}.
    const stagedNote = el('p', { id: 'signstaged', className: 'signnote', hidden: true });
    stagedNote.setAttribute('role', 'status');
    pad.after(stagedNote);
    window.__qmrSignStage = (url, signer) =>
        new Promise((resolve) => {
            const img = new Image();
            img.onload = () => {
                const width = img.naturalWidth;
                const height = img.naturalHeight;
                if (!(width > 0 && height > 0)) return resolve({ ok: false, error: 'the image has no size' });
                setMode(true);
                showPart('inhand');
                signature = null;
                drawing.hidden = false;
                placing.hidden = true;
                clearPad();
                const scale = Math.min(pad.width / width, pad.height / height);
                const w = width * scale;
                const h = height * scale;
                ctx.drawImage(img, (pad.width - w) / 2, (pad.height - h) / 2, w, h);
                const data = ctx.getImageData(0, 0, pad.width, pad.height);
                core.clearWhite(data.data);
                ctx.putImageData(data, 0, 0);
                if (!core.inkBox(data.data, pad.width, pad.height, 4)) {
                    clearPad();
                    publish();
                    return resolve({ ok: false, error: 'that picture holds no signature: it is all background' });
                }
                inked = true;
                use.disabled = false;
                const who = String(signer || '').trim();
                stagedNote.textContent =
                    'A signature was put here for you to check' + (who ? ' (for ' + who + ')' : '') +
                    '. Choose \u201cUse this signature\u201d to sign with it, or Clear.';
                stagedNote.hidden = false;
                publish();
                use.focus();
                resolve({ ok: true, width, height });
            };
            img.onerror = () => resolve({ ok: false, error: 'the image could not be read' });
            img.src = url;
        });

    // The inked part of a canvas becomes the signature to place.
    function takeSignature(source) {
        const sctx = source.getContext('2d');
        const data = sctx.getImageData(0, 0, source.width, source.height);
        const box = core.inkBox(data.data, source.width, source.height, 4);
        if (!box) return false;
        const crop = el('canvas', { width: box.width, height: box.height });
        crop.getContext('2d').putImageData(sctx.getImageData(box.x, box.y, box.width, box.height), 0, 0);
        holdPicture(crop.toDataURL('image/png'), box.width, box.height);
        return true;
    }
    // A picture (PNG data address) becomes the signature in hand.
    function holdPicture(url, width, height, text) {
        signature = { png: url.slice(url.indexOf(',') + 1), width, height, kind: text ? 'text' : 'image', text };
        preview.src = url;
        drawing.hidden = true;
        placing.hidden = false;
        showPart('inhand');
        publish();
    }
    function holdDataUrl(url) {
        const img = new Image();
        img.onload = () => holdPicture(url, img.naturalWidth || 1, img.naturalHeight || 1);
        img.onerror = () => toast('Could not read that signature.');
        img.src = url;
    }
    use.onclick = () => {
        if (inked) takeSignature(pad);
    };

    // ---- signatures from files
    importer.onclick = () => {
        qmrSend('qeliz://signimport');
    };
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
        showPart('inhand');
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
            mark.setAttribute('aria-label', (m.kind === 'text' ? 'Stamp' : 'Signature') + ' on page ' + m.page + '; arrow keys move it, Delete removes it');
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
        const m = { id: nextId++, page: view.id, png: signature.png, kind: signature.kind, text: signature.text, rect: [0, 0, 0, 0] };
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
        // The saved signatures come with every load of the page; should
        // they not have come, they are asked for once.
        if (on && savedState === 'waiting' && !vaultAsked) {
            vaultAsked = true;
            qmrSend('qeliz://sigvaultload');
        }
    }
    button.onclick = () => setMode(!document.body.classList.contains('signing'));
    close.onclick = () => setMode(false);
    panel.addEventListener('keydown', (ev) => {
        if (ev.key === 'Escape') setMode(false);
    });
    save.onclick = () => {
        if (!marks.length) return;
        window.__qmrSignMarks = core.marksForApp(marks);
        qmrSend(core.saveAddress(docName, marks.length, { applyAll: window.__qmrSignApplyAll === true }));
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

    // ---- typed text as a picture
    // The text in the pad's ink on a transparent picture; with `aspect`
    // (width / height) the picture has that shape and the text fits inside.
    function textPicture(text, aspect) {
        const H = 96;
        const font = (px) => 'italic ' + px + 'px Georgia, "DejaVu Serif", serif';
        const probe = el('canvas').getContext('2d');
        probe.font = font(H * 0.6);
        const tw = Math.max(1, probe.measureText(text).width);
        const W = Math.max(8, Math.min(4000, Math.round(aspect > 0 ? H * aspect : tw + H * 0.3)));
        const canvas = el('canvas', { width: W, height: H });
        const c = canvas.getContext('2d');
        const size = Math.max(4, Math.min(H * 0.6, ((W - H * 0.2) / tw) * H * 0.6));
        c.font = font(size);
        c.fillStyle = INK;
        c.textAlign = 'center';
        c.textBaseline = 'middle';
        c.fillText(text, W / 2, H / 2);
        return { url: canvas.toDataURL('image/png'), width: W, height: H };
    }

    // ---- the placed-marks spec (for the same-form copies)
    function viewBox(page) {
        const view = pdfViewer.getPageView(page - 1);
        if (!view) return null;
        return (view.pdfPage && view.pdfPage.view) || (view.viewport && view.viewport.viewBox) || null;
    }
    window.__qmrSignExport = () => core.exportSpec(marks, viewBox);

    // A text stamp placed by a script, in fractions of the page; its id, or
    // nothing when it cannot be placed.
    window.__qmrSaPlaceStamp = (page, x, y, w, text, h) => {
        const args = core.stampArgs(page, x, y, w, text, h, pdfViewer.pagesCount);
        const view = args && viewBox(args.page);
        if (!view) return undefined;
        const m = specToMark(args, view);
        marks.push(m);
        redrawPage(m.page);
        publish();
        return m.id;
    };
    function specToMark(s, view) {
        const rect = core.relativeToRect(s, view);
        if (s.kind === 'image') return { id: nextId++, page: s.page, rect, png: s.img, kind: 'image' };
        const pic = textPicture(s.text, (rect[2] - rect[0]) / (rect[3] - rect[1]));
        return { id: nextId++, page: s.page, rect, png: pic.url.slice(pic.url.indexOf(',') + 1), kind: 'text', text: s.text };
    }

    // The marks of the first document of a run placed on this copy, which
    // then saves itself.
    let replayed = false;
    window.__qmrSignReplay = async (spec) => {
        replayed = true;
        const doc = pdfViewer.pdfDocument;
        const list = doc ? core.parseSpec(spec, pdfViewer.pagesCount) : [];
        const placed = [];
        for (const s of list) {
            try {
                const page = await doc.getPage(s.page);
                placed.push(specToMark(s, page.view));
            } catch (e) {
                // a page that cannot be read takes no mark
            }
        }
        if (!placed.length) {
            toast('Could not place the signatures on this copy.', true);
            return false;
        }
        const pages = new Set(marks.map((m) => m.page));
        marks = placed;
        for (const m of marks) pages.add(m.page);
        for (const p of pages) redrawPage(p);
        publish();
        qmrSend(core.saveAddress(docName, marks.length, { auto: true }));
        return true;
    };
    // A copy's page asks for the marks once its document is there; a
    // command of the page's own sent at the same moment can take the ask's
    // place, so it is asked again until the marks come.
    if (run && run.replay) {
        let asks = 0;
        const ask = () => {
            if (replayed || asks >= 3) return;
            asks++;
            qmrSend('qeliz://signreplayready');
            setTimeout(ask, 3000);
        };
        const start = () => setTimeout(ask, 500);
        if (pdfViewer.pagesCount > 0) start();
        else eventBus.on('pagesinit', start, { once: true });
    }

    // ---- saved signatures, kept by the application
    let saved = []; // [{img, name}] as shown
    let stored = []; // the list the application last confirmed
    let savedState = 'waiting'; // 'waiting' | 'ok' | 'unreadable'
    let vaultAsked = false;
    const sending = []; // lists sent and not answered yet, oldest first
    let keptSignature = null; // the signature in hand when it was last kept
    function sendSaved(list) {
        sending.push(list);
        window.__qmrSigVaultOut = core.savedPayload(list);
        qmrSend('qeliz://sigvaultsave');
    }
    window.qmrSignatureVaultSaved = (ok) => {
        const list = sending.shift();
        if (ok && list) stored = list;
        if (!ok) {
            saved = stored;
            keptSignature = null;
            renderSaved();
            toast('Could not store your saved signatures. Nothing was changed.', true);
        }
        showKeep();
    };
    window.qmrSignaturesLoad = (payload, trusted) => {
        if (trusted === false) {
            savedState = 'unreadable';
            saved = stored = [];
        } else {
            savedState = 'ok';
            saved = stored = core.parseSaved(payload);
        }
        renderSaved();
    };
    function renderSaved() {
        savedList.replaceChildren();
        saved.forEach((s, i) => {
            const pick = el('button', { type: 'button', className: 'signpick', title: 'Place \u201c' + s.name + '\u201d' }, [
                el('img', { src: s.img, alt: '' }),
                el('span', { textContent: s.name }),
            ]);
            pick.setAttribute('aria-label', 'Use the saved signature ' + s.name);
            pick.onclick = () => holdDataUrl(s.img);
            const del = el('button', { type: 'button', className: 'signdelete', textContent: '\u00d7', title: 'Delete \u201c' + s.name + '\u201d' });
            del.setAttribute('aria-label', 'Delete the saved signature ' + s.name);
            del.disabled = savedState !== 'ok';
            del.onclick = () => {
                if (!window.confirm('Delete the saved signature \u201c' + s.name + '\u201d?')) return;
                saved = saved.filter((_, j) => j !== i);
                renderSaved();
                sendSaved(saved);
            };
            savedList.append(el('li', {}, [pick, del]));
        });
        savedNote.textContent =
            savedState === 'unreadable'
                ? 'Saved signatures cannot be read now (the keyring may be locked), so none are kept until it opens.'
                : savedState === 'waiting'
                  ? 'Reading your saved signatures\u2026'
                  : saved.length
                    ? ''
                    : 'None yet: draw or import one, then keep it under a name.';
        savedNote.hidden = !savedNote.textContent;
        showKeep();
    }
    // One Keep is one entry. The first write to the keyring may bring up its
    // password prompt and hold the application meanwhile; a Keep pressed
    // again while it waits, or once it is answered with nothing new typed,
    // must not keep the same signature a second time under a made-up name.
    function mayKeep() {
        return !!signature && savedState === 'ok' && !sending.length &&
            !(signature === keptSignature && !keepName.value.trim());
    }
    function showKeep() {
        keep.disabled = !mayKeep();
    }
    keep.onclick = () => {
        if (!mayKeep()) return;
        saved = core.keepSaved(saved, keepName.value, 'data:image/png;base64,' + signature.png);
        keptSignature = signature;
        keepName.value = '';
        renderSaved();
        sendSaved(saved);
        showKeep();
        toast('Signature kept.');
    };
    keepName.addEventListener('input', showKeep);
    keepName.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') {
            ev.preventDefault();
            keep.click();
        }
    });
    const inbox = window.__qmrSignInbox || {};
    if (inbox.saved) window.qmrSignaturesLoad(inbox.saved[0], inbox.saved[1]);
    else renderSaved();

    // ---- the signer
    const profiles = core.parseSeed(window.__QMR_PROFILE_SEED);
    profile.append(el('option', { value: '', textContent: profiles.length ? 'Choose a profile\u2026' : 'No saved profiles' }));
    for (const p of profiles) profile.append(el('option', { value: p.id, textContent: p.label }));
    profile.disabled = profiles.length === 0;
    function fillSigner(fields) {
        for (const k of core.SIGNER_FIELDS) fieldInputs[k].value = fields[k] || '';
        showSignerSignature();
    }
    profile.onchange = () => {
        const p = profiles.find((x) => x.id === profile.value);
        if (p) fillSigner(p.fields);
        else showSignerSignature();
    };
    fieldInputs.name.addEventListener('input', () => showSignerSignature());

    // The person's own card, read by the application.
    const macAI = (window.QuillmarMacAI = window.QuillmarMacAI || {});
    const earlierReply = macAI._reply;
    const cardAsks = new Set();
    let cardSeq = 0;
    macAI._reply = (id, ok, payload, code) => {
        if (!cardAsks.has(String(id))) return typeof earlierReply === 'function' ? earlierReply(id, ok, payload, code) : undefined;
        cardAsks.delete(String(id));
        meCard.disabled = false;
        const fields = ok ? core.cardFields(payload) : null;
        if (!fields) {
            signerMsg.textContent = ok ? 'Your card could not be read.' : String(payload || 'Your card could not be read.');
            return;
        }
        profile.value = '';
        fillSigner(fields);
        signerMsg.textContent = 'Filled in from your card.';
    };
    meCard.onclick = () => {
        const id = 'mecard-' + Date.now().toString(36) + '-' + ++cardSeq;
        signerMsg.textContent = '';
        try {
            window.webkit.messageHandlers.quillmar.postMessage({ action: 'mecard', id });
        } catch (e) {
            signerMsg.textContent = 'Your card cannot be read here.';
            return;
        }
        cardAsks.add(id);
        meCard.disabled = true;
    };

    // Each signer's own signature, kept by the application.
    let signers = {};
    let signersState = 'idle'; // 'idle' | 'waiting' | 'ok' | 'unreadable'
    window.qmrSignerSignaturesLoad = (payload, trusted) => {
        signersState = trusted === false ? 'unreadable' : 'ok';
        signers = trusted === false ? {} : core.parseSigners(payload);
        showSignerSignature();
    };
    // Asked for the first time the Signer part is shown.
    onShow.signer = () => {
        if (signersState !== 'idle') return;
        signersState = 'waiting';
        showSignerSignature();
        qmrSend('qeliz://sigsignersload');
    };
    const signerNow = () => core.signerKey(profile.value, fieldInputs.name.value);
    function showSignerSignature() {
        const key = signerNow();
        const own = key && signers[key];
        signerImg.hidden = !own;
        if (own) signerImg.src = own.img;
        signerUse.disabled = !own;
        signerForget.disabled = !own || signersState !== 'ok';
        signerKeep.disabled = !key || !signature || signersState !== 'ok';
        typed.disabled = !fieldInputs.name.value.trim();
        signerSigNote.textContent =
            signersState === 'unreadable'
                ? 'Signers\u2019 signatures cannot be read now (the keyring may be locked).'
                : signersState === 'waiting'
                  ? 'Reading\u2026'
                  : !key
                    ? 'Name a signer to keep their own signature.'
                    : own
                      ? ''
                      : 'No signature kept for this signer.';
    }
    if (inbox.signers) window.qmrSignerSignaturesLoad(inbox.signers[0], inbox.signers[1]);
    function sendSigners() {
        window.__qmrSigSignersOut = core.signersPayload(signers);
        qmrSend('qeliz://sigsignerssave');
    }
    signerUse.onclick = () => {
        const own = signers[signerNow()];
        if (own) holdDataUrl(own.img);
    };
    signerKeep.onclick = () => {
        const key = signerNow();
        if (!key || !signature || signersState !== 'ok') return;
        signers = { ...signers, [key]: { name: fieldInputs.name.value.trim(), img: 'data:image/png;base64,' + signature.png } };
        showSignerSignature();
        sendSigners();
    };
    signerForget.onclick = () => {
        const key = signerNow();
        if (!signers[key] || signersState !== 'ok') return;
        signers = { ...signers };
        delete signers[key];
        showSignerSignature();
        sendSigners();
    };
    typed.onclick = () => {
        const name = fieldInputs.name.value.trim();
        if (!name) return;
        const pic = textPicture(name);
        setMode(true);
        holdPicture(pic.url, pic.width, pic.height, name);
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
