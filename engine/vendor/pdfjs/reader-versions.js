// "Previous versions" in the status bar: asks the application for the earlier
// copies it keeps of this document ("restoreversion") and shows them in the
// page's popup menu; choosing one asks the application to put it back (it
// confirms first and banks the current file).
import { openMenu } from './reader-menu.js';

const button = document.createElement('button');
button.id = 'versionsbtn';
button.type = 'button';
button.title = 'Previous versions';
button.setAttribute('aria-label', 'Previous versions');
button.setAttribute('aria-haspopup', 'menu');
button.innerHTML = '&#8634;';
const tools = document.getElementById('toolsmenu');
if (tools) tools.after(button);

button.addEventListener('click', () => {
    qmrSend('qeliz://restoreversion');
});

// The application's answer: [{ title, snap }], newest first.
window.qmrShowVersions = (list) => {
    if (!Array.isArray(list) || !list.length) return;
    openMenu({
        anchor: button,
        label: 'Restore previous version',
        entries: list.map((v, i) => ({
            label: String(v.title),
            id: 'version-' + i,
            run: () => {
                qmrSend('qeliz://restoreversion?snap=' + encodeURIComponent(String(v.snap)));
            },
        })),
    });
};
