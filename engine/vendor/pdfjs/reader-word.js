// "Open in <application>" in the status bar, for word-processing documents.
// The application tells the page whether the desktop has a word processor for
// this document (qmrWordButton: shown, its icon as a PNG data URI or null, and
// the label naming it); a click asks the application to open the file there
// ("openinword").
const button = document.createElement('button');
button.id = 'wordbtn';
button.type = 'button';
button.hidden = true;
button.style.whiteSpace = 'nowrap';
const icon = document.createElement('img');
icon.alt = '';
icon.width = 16;
icon.height = 16;
icon.hidden = true;
icon.style.verticalAlign = 'middle';
icon.style.marginRight = '4px';
const text = document.createElement('span');
button.append(icon, text);
const ask = document.getElementById('vAsk');
if (ask) ask.before(button);

button.addEventListener('click', () => {
    qmrSend('qeliz://openinword');
});

window.qmrWordButton = (show, iconURI, label) => {
    button.hidden = !show;
    if (!show) return;
    const name = typeof label === 'string' && label ? label : 'Open in word processor';
    text.textContent = name;
    button.title = name;
    button.setAttribute('aria-label', name);
    if (typeof iconURI === 'string' && iconURI.startsWith('data:image/png;base64,')) {
        icon.src = iconURI;
        icon.hidden = false;
    } else {
        icon.removeAttribute('src');
        icon.hidden = true;
    }
};
