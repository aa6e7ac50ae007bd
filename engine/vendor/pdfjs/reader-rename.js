// The document's name in the status bar renames the file: a double click (or
// Enter or F2 while the name has the focus) turns it into a field; Enter sends
// "qeliz://readerrename" with what was typed, Escape or leaving the field puts
// the name back. The application reloads the reader at the new path, or calls
// __qmrRenameFail when the file could not be renamed.

// The command for renaming the document at `path` to `name` (as typed; the
// application trims it and keeps the document's extension).
export function readerRenameAddress(path, name) {
    return 'qeliz://readerrename?path=' + encodeURIComponent(path) + '&name=' + encodeURIComponent(name);
}

// The part of a name before its extension, which the field selects.
function stemLength(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? dot : name.length;
}

export function setupTitleRename({ label, path }) {
    if (!label || !path) return;
    const name = String(path).split('/').pop();
    label.tabIndex = 0;
    label.setAttribute('role', 'button');
    label.setAttribute('aria-label', 'Rename ' + name);
    label.title = 'Double-click to rename';

    function begin() {
        if (label.querySelector('input')) return;
        const field = document.createElement('input');
        field.type = 'text';
        field.id = 'docrename';
        field.value = name;
        field.spellcheck = false;
        field.setAttribute('aria-label', 'New name for ' + name);
        label.textContent = '';
        label.append(field);
        field.focus();
        field.setSelectionRange(0, stemLength(name));
        let ended = false;
        const end = (send) => {
            if (ended) return;
            ended = true;
            const typed = field.value;
            label.textContent = name;
            if (send && typed.trim() && typed.trim() !== name) qmrSend(readerRenameAddress(path, typed));
            else label.focus();
        };
        field.addEventListener('keydown', (e) => {
            e.stopPropagation(); // typing is not a shortcut of the viewer
            if (e.key === 'Enter') {
                e.preventDefault();
                end(true);
            } else if (e.key === 'Escape') {
                e.preventDefault();
                end(false);
            }
        });
        field.addEventListener('blur', () => end(false));
    }

    label.addEventListener('dblclick', begin);
    label.addEventListener('keydown', (e) => {
        if (e.target === label && (e.key === 'Enter' || e.key === 'F2')) {
            e.preventDefault();
            begin();
        }
    });
    window.__qmrRenameFail = () => {
        label.textContent = name;
        if (window.__qmrToast) window.__qmrToast('Couldn\u2019t rename this file', true);
    };
}
