// The status-bar controls that act on a document: usable only while one is
// shown. Until a document opens, and when none can be, they are disabled and
// the page shows only its sentence about the document.
const DOCUMENT_CONTROLS = ['toctgl', 'thumbtgl', 'prevpage', 'pagebox', 'nextpage', 'zoomout', 'zoomin', 'pagesmenu', 'printbtn', 'sharebtn'];

export function setDocumentControls(enabled) {
    for (const id of DOCUMENT_CONTROLS) {
        const el = document.getElementById(id);
        if (el) el.disabled = !enabled;
    }
    document.body.classList.toggle('nodoc', !enabled);
    if (!enabled) document.body.classList.remove('show-toc', 'show-thumbs');
}
