// The reader's annotation tools: highlight text, add a text box, draw, and
// insert an image, all through pdf.js's own annotation editor (an image is
// chosen by the application, "editimage", and comes back as a PNG through
// qmrImageImportNative, placed by the stamp editor in the middle of the page
// in view, where it can be moved and resized). The working annotations are handed
// to the application after each pause ("__qmrAutosaveB64", "autosaveannot"),
// or at once when the tab or the application closes ("__qmrFlush",
// "__qmrTakeAnnotations"), which keeps them beside the document for the next
// opening; "Save annotated copy…" and "Export annotations…" hand over the
// annotated PDF ("__qmrAnnotB64") for a copy or the reading notes. The
// document itself is never written from here.
import { AnnotationEditorParamsType, AnnotationEditorType } from './build/pdf.mjs';
import { menuButton } from './reader-menu.js';
import { savedAnnotationsBase64, savedDocumentBase64 } from './reader-forms.js';

const rules = window.QmrAnnotateCore;

// The tools in menu order, with the name the button shows while one is on.
const TOOLS = [
    { id: 'annhighlight', label: 'Highlight text', shown: 'Highlight', mode: AnnotationEditorType.HIGHLIGHT },
    { id: 'anntext', label: 'Add a text box', shown: 'Text box', mode: AnnotationEditorType.FREETEXT },
    { id: 'annink', label: 'Draw', shown: 'Draw', mode: AnnotationEditorType.INK },
];

// `path`: the document the window opened (the original of a converted one).
export function setupAnnotations({ pdfViewer, eventBus, path, toast, unsaved }) {
    const $ = (id) => document.getElementById(id);
    const group = $('annotgroup');
    if (!group) return;
    window.qmrNotesToast = toast;

    const button = $('annmenu');
    let mode = AnnotationEditorType.NONE;
    // The button names the tool that is on, pressed, or "Annotate".
    function showMode() {
        const tool = TOOLS.find((t) => t.mode === mode) || (mode === AnnotationEditorType.STAMP ? { shown: 'Image' } : null);
        button.textContent = (tool ? tool.shown : 'Annotate') + ' \u25BE';
        button.setAttribute('aria-pressed', String(!!tool));
    }
    function setMode(next) {
        if (pdfViewer.annotationEditorMode === AnnotationEditorType.DISABLE) return;
        mode = next;
        try {
            pdfViewer.annotationEditorMode = { mode };
        } catch (e) {
            mode = AnnotationEditorType.NONE;
        }
        showMode();
    }
    // The viewer may change the tool itself (editing an annotation it shows).
    eventBus.on('annotationeditormodechanged', (ev) => {
        mode = ev.mode;
        showMode();
    });
    document.addEventListener('keydown', (ev) => {
        if (ev.key === 'Escape' && mode !== AnnotationEditorType.NONE) setMode(AnnotationEditorType.NONE);
    });

    const doc = () => pdfViewer.pdfDocument;
    // The editors' work only: typing into the form is no annotation.
    const stateOf = () => {
        const storage = doc() && doc().annotationStorage;
        return storage && storage.size ? window.QmrFormsCore.editorsState(storage.serializable.map) : '';
    };
    let autosave = null;
    // The tools show once the viewer made its editor; a document that
    // forbids changes gets none, and the tools stay hidden.
    let uiManager = null;
    eventBus.on('annotationeditoruimanager', (ev) => {
        uiManager = ev.uiManager;
        group.hidden = false;
    });
    // The chosen picture, as a stamp the person can move and resize.
    window.qmrImageImportNative = async (url) => {
        if (!uiManager || pdfViewer.annotationEditorMode === AnnotationEditorType.DISABLE) return;
        if (pdfViewer.annotationEditorMode !== AnnotationEditorType.STAMP) {
            const ready = new Promise((resolve) => eventBus.on('annotationeditormodechanged', resolve, { once: true }));
            setMode(AnnotationEditorType.STAMP);
            await ready;
        }
        uiManager.updateParams(AnnotationEditorParamsType.CREATE, { bitmapUrl: url });
        changed();
    };
    eventBus.on('pagesinit', () => {
        mode = AnnotationEditorType.NONE;
        showMode();
        autosave = rules.createAutosave({
            delay: 800,
            stateOf,
            save: async () => {
                const b64 = await savedAnnotationsBase64(doc());
                if (!b64) return false;
                window.__qmrAutosaveB64 = b64;
                qmrSend(rules.AUTOSAVE_ADDRESS);
                return true;
            },
        });
    });
    const changed = () => autosave && autosave.changed();
    // Drawn but not yet kept beside the document (the pause has not come).
    const hasEditors = () => {
        const storage = doc() && doc().annotationStorage;
        if (!storage || !storage.size) return false;
        const map = storage.serializable.map;
        if (!map) return false;
        for (const key of map.keys()) if (String(key).startsWith('pdfjs_internal_editor_')) return true;
        return false;
    };
    if (unsaved) unsaved(() => (autosave && autosave.pending() && hasEditors() ? 'annotations' : ''));
    eventBus.on('annotationeditorstateschanged', changed);
    const container = $('viewerContainer');
    for (const type of ['pointerup', 'keyup', 'input', 'focusout']) container.addEventListener(type, changed, true);

    // A text box being typed into is finished before the document is saved.
    const finishTyping = () => {
        if (document.activeElement && container.contains(document.activeElement)) document.activeElement.blur();
    };
    // The tab, its window or the application is going: the page says whether
    // annotations wait to be kept (1 from __qmrFlush), and the window then
    // takes them at once instead of after the pause. A save's command still
    // on its way reads the newest annotations too.
    const flushOthers = window.__qmrFlush;
    window.__qmrFlush = () => {
        finishTyping();
        const others = typeof flushOthers === 'function' && flushOthers();
        return !!(autosave && autosave.due()) || !!others;
    };
    window.__qmrTakeAnnotations = async () => {
        if (!autosave) return '';
        const b64 = await autosave.take(() => savedAnnotationsBase64(doc()));
        if (b64) window.__qmrAutosaveB64 = b64;
        return b64;
    };

    async function handOver(address) {
        finishTyping();
        const b64 = await savedDocumentBase64(doc());
        window.__qmrAnnotB64 = b64;
        qmrSend(address);
    }
    window.qmrAnnotateSaveCopy = () => handOver(rules.saveCopyAddress(path));
    window.qmrAnnotateExportNotes = () => handOver(rules.exportNotesAddress(path));
    menuButton(button, 'Annotate', () => [
        ...TOOLS.map((tool) => ({ label: tool.label, id: tool.id, run: () => setMode(tool.mode) })),
        { label: 'Insert image\u2026', id: 'annimage', run: () => qmrSend('qeliz://editimage') },
        {
            label: 'Stop annotating',
            id: 'annnone',
            disabled: mode === AnnotationEditorType.NONE,
            run: () => setMode(AnnotationEditorType.NONE),
        },
        { label: 'Save annotated copy\u2026', id: 'saveannot', separator: true, run: window.qmrAnnotateSaveCopy },
        { label: 'Export annotations\u2026', id: 'exportannots', run: window.qmrAnnotateExportNotes },
    ]);
}
