// "Edit" in the status bar for word-processing and text documents: the
// application says when the document can be edited in its own format
// (qmrEditState, after its edit probe answered); the button asks for the
// editor ("editmode"). PDFs are edited in the reader itself, so they get none.
const button = document.createElement('button');
button.id = 'editbtn';
button.type = 'button';
button.textContent = 'Edit';
button.hidden = true;
button.setAttribute('aria-label', 'Edit this document');
const ask = document.getElementById('vAsk');
if (ask) ask.before(button);

button.addEventListener('click', () => {
    qmrSend('qeliz://editmode');
});

// editable: the probe's answer; reasons: what the editor cannot keep;
// kind: "doc" or "pdf".
window.qmrEditState = (editable, reasons, kind) => {
    if (kind !== 'doc') {
        button.hidden = true;
        return;
    }
    const why = Array.isArray(reasons) ? reasons.filter((r) => typeof r === 'string') : [];
    button.title = why.length
        ? 'Edit in its own format (the editor cannot keep: ' + why.join(', ') + ')'
        : 'Edit this document in its own format';
    button.dataset.editable = editable ? '1' : '0';
    button.hidden = false;
};
