// The document-set switch in the status bar: when the application tells the
// page that its document belongs to a set (`qmrSetState(count, mode)`), two
// toggle buttons show the set together in one tab or each document in its own.
const core = window.QmrSetCore;

function render(group, state) {
    group.hidden = !state.visible;
    group.replaceChildren();
    if (!state.visible) return;
    // The status bar is full: the set is named to assistive technology and in the tooltip.
    group.setAttribute('aria-label', state.label);
    group.title = state.label;
    for (const choice of state.choices) {
        const button = document.createElement('button');
        button.type = 'button';
        button.id = 'set-' + choice.id;
        button.textContent = choice.label;
        button.title = choice.title;
        button.setAttribute('aria-pressed', choice.current ? 'true' : 'false');
        button.addEventListener('click', () => {
            if (!choice.current) qmrSend(core.switchAddress(choice.id));
        });
        group.append(button);
    }
}

const group = document.getElementById('setgroup');
if (group && core) {
    window.qmrSetState = (count, mode) => render(group, core.switchState(count, mode));
    if (window.__qmrSetPending) window.qmrSetState(...window.__qmrSetPending);
    delete window.__qmrSetPending;
}
