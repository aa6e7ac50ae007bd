// Filling in forms: the fields are pdf.js's form layer; the status bar shows
// "N fields" and "Save form" once the application says the document is a
// form ("forminfo"), and signed signature fields get a mark. Saving hands
// pdf.js's saved document to the application ("__qmrFilledB64") and asks it
// to write the file ("fillform"), which asks the person first.
const rules = window.QmrFormsCore;

// The document as pdf.js saves it (with the values typed in), as base64;
// "" when it cannot.
export async function savedDocumentBase64(doc) {
    if (!doc) return '';
    try {
        const data = doc.annotationStorage && doc.annotationStorage.size > 0 ? await doc.saveDocument() : await doc.getData();
        return rules.bytesToBase64(data);
    } catch (e) {
        return '';
    }
}

// The annotation editors' work alone as a document, as base64, for keeping
// beside the file: values typed into the form are left out (the document
// keeps the file's own), so a reopened tab never shows entries the file does
// not hold. "" when it cannot be built.
export async function savedAnnotationsBase64(doc) {
    const storage = doc && doc.annotationStorage;
    if (!storage) return '';
    const whole = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(storage), 'serializable');
    if (!whole || !whole.get) return '';
    try {
        // pdf.js reads the stored entries once, as the save starts: for that
        // read the storage offers only the editors' entries.
        Object.defineProperty(storage, 'serializable', {
            configurable: true,
            get: () => rules.editorsOnly(whole.get.call(storage), null) || { map: null, hash: '', transfer: undefined },
        });
        const editors = storage.serializable.map;
        let saving;
        try {
            saving = editors ? doc.saveDocument() : doc.getData();
        } finally {
            delete storage.serializable;
        }
        return rules.bytesToBase64(await saving);
    } catch (e) {
        return '';
    }
}

// `unsaved(part)` registers what the page holds unwritten: here, values
// typed since the form was shown or last saved.
export function setupForms({ pdfViewer, eventBus, path, unsaved }) {
    const $ = (id) => document.getElementById(id);
    const group = $('formgroup');
    const count = $('formfields');
    const save = $('saveform');
    let signed = [];
    let asked = false;

    const typedState = () => {
        const storage = pdfViewer.pdfDocument && pdfViewer.pdfDocument.annotationStorage;
        return storage && storage.size ? rules.formEntriesState(storage.serializable.map) : '';
    };
    // The state before the first edit (the form layer may store values of
    // its own while it draws), then the state the last save wrote.
    let kept = null;
    let saving = null;
    const container = $('viewerContainer');
    const noteFirstEdit = (ev) => {
        if (kept === null && ev.target && ev.target.closest && ev.target.closest('.annotationLayer')) kept = typedState();
    };
    // Capturing, so the state is read before the field stores its value.
    for (const type of ['beforeinput', 'input', 'change', 'click']) container.addEventListener(type, noteFirstEdit, true);
    const entriesUnsaved = () => kept !== null && typedState() !== kept;
    if (unsaved) unsaved(() => (entriesUnsaved() ? 'form entries' : ''));
    // "Save form" is marked while typed values are not in the file.
    const showMark = () => {
        const on = entriesUnsaved();
        save.classList.toggle('unsaved', on);
        save.title = on ? rules.UNSAVED_TITLE : rules.SAVED_TITLE;
        if (on) save.setAttribute('aria-label', 'Save form: entries not saved yet');
        else save.removeAttribute('aria-label');
    };
    // After the form layer has stored the value the event carries.
    for (const type of ['input', 'change']) container.addEventListener(type, () => setTimeout(showMark, 0));
    // The application wrote the entries the last "Save form" handed over.
    window.qmrFormSaved = () => {
        if (saving !== null) kept = saving;
        showMark();
    };

    window.qmrFormInfo = (summary) => {
        const shown = rules.showsForm(summary);
        group.hidden = !shown;
        count.textContent = shown ? rules.fieldsLabel(summary.count) : '';
    };

    function markPage(pageView) {
        if (!pageView || !pageView.div) return;
        for (const old of pageView.div.querySelectorAll('.qmr-signed')) old.remove();
        for (const rect of signed) {
            const box = rules.signedMarkBox(rect, pageView.id, (r) => pageView.viewport.convertToViewportRectangle(r));
            if (!box) continue;
            const mark = document.createElement('div');
            mark.className = 'qmr-signed';
            mark.title = 'Signed';
            mark.setAttribute('role', 'note');
            mark.setAttribute('aria-label', 'Signed field');
            Object.assign(mark.style, {
                left: box.left + 'px',
                top: box.top + 'px',
                width: box.width + 'px',
                height: box.height + 'px',
            });
            pageView.div.append(mark);
        }
    }

    window.qmrSignedSignatures = (rects) => {
        signed = Array.isArray(rects) ? rects : [];
        for (let i = 0; i < pdfViewer.pagesCount; i++) markPage(pdfViewer.getPageView(i));
    };
    eventBus.on('pagerendered', ({ pageNumber }) => markPage(pdfViewer.getPageView(pageNumber - 1)));

    // Asked once the pages are laid out: the answer needs the file, not the page.
    eventBus.on('pagesinit', () => {
        if (asked) return;
        asked = true;
        qmrSend('qeliz://forminfo');
    });

    save.onclick = async () => {
        save.disabled = true;
        try {
            saving = typedState();
            window.__qmrFilledB64 = await savedDocumentBase64(pdfViewer.pdfDocument);
            qmrSend(rules.fillFormAddress(path));
        } finally {
            save.disabled = false;
        }
    };
}
