// The Share button of the status bar: the application offers the shown file
// by mail, on the clipboard or in the file manager ("qeliz://share").

// The command that shares the file at `path`.
export function shareAddress(path) {
    return 'qeliz://share?path=' + encodeURIComponent(path);
}

export function setupShare({ button, path }) {
    if (!button) return;
    if (!path) {
        button.hidden = true;
        return;
    }
    button.onclick = () => {
        qmrSend(shareAddress(path));
    };
}
