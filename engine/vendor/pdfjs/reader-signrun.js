// The run bar of a sign run: the reader shows where in the run its document
// is ("2 of 5"), in the place of the document's name, with buttons for the
// run's previous and next documents; and it opens Sign mode when the
// application asks the page to be filled in.
const core = window.QmrSignRunCore;
const query = new URLSearchParams(location.search);

function stepButton(id, text, label, address, enabled) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = id;
    button.textContent = text;
    button.title = label;
    button.setAttribute('aria-label', label);
    button.disabled = !enabled;
    button.addEventListener('click', () => {
        if (!button.disabled) qmrSend(address);
    });
    return button;
}

const group = document.getElementById('rungroup');
const state = core ? core.barState(core.runContext(location.search)) : { visible: false };
if (group && state.visible) {
    const place = document.createElement('span');
    place.id = 'runplace';
    place.textContent = state.label;
    group.setAttribute('aria-label', state.title);
    group.title = state.title;
    group.append(
        stepButton('runprev', '\u2039', 'Previous document to sign', core.PREV, state.canPrev),
        place,
        stepButton('runnext', '\u203A', 'Next document to sign', core.NEXT, state.canNext)
    );
    // The run takes the document name's place: the window's title and the
    // bar's tooltip name the document, and renaming it would take it out of
    // the run.
    const nameGroup = document.getElementById('docname')?.closest('.group');
    if (nameGroup) nameGroup.style.display = 'none';
    group.classList.add('grow');
    group.hidden = false;
}

if (query.get('verb') === 'fill' && window.pdfViewer) {
    window.pdfViewer.eventBus.on('pagesinit', () => {
        const sign = document.getElementById('signbtn');
        if (sign && sign.getAttribute('aria-pressed') !== 'true') sign.click();
    }, { once: true });
}
