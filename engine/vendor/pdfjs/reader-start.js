// Starts the reader page. pdf.js, its viewer, its worker and the modules the
// page's parts share load at once; the parts themselves run once the page
// has its document: at once for a page loaded with one, on being handed one
// for a spare (a page the application keeps loaded ahead, so an open only
// hands it the document). Page 1's picture goes first: the parts start once
// it is painted (or soon after, when it is slow or there is none).
import './reader-worker.js';
import './web/pdf_viewer.mjs';
import { beginOpen } from './reader-memory.js';
// Shared by the parts; they only define what the parts call.
import './reader-controls.js';
import './reader-contents.js';
import './reader-focus.js';
import './reader-pages.js';
import './reader-speech.js';
import './reader-forms.js';
import './reader-annotate.js';
import './reader-print.js';
import './reader-thumbs.js';
import './reader-tools.js';
import './reader-reading.js';
import './reader-rename.js';
import './reader-share.js';
import './reader-menu.js';

// The parts, as reader-parts.js runs them.
const PARTS = [
    './reader.js',
    './reader-ocr.js',
    './reader-search.js',
    './reader-links.js',
    './reader-set.js',
    './reader-ask.js',
    './reader-sign.js',
    './reader-signrun.js',
    './reader-assistant.js',
    './reader-versions.js',
    './reader-edit.js',
    './reader-word.js',
];

// How long the parts wait for page 1's picture at most.
const PICTURE_LEAD_MS = 400;

async function runParts(picture) {
    await Promise.race([picture, new Promise((resolve) => setTimeout(resolve, PICTURE_LEAD_MS))]);
    try {
        await import('./reader-parts.js');
    } catch (e) {
        // A part that fails leaves the others working, as separate module
        // scripts would: those not run yet run one by one.
        console.error('reader: a part failed', e);
        for (const name of PARTS) {
            try {
                await import(name);
            } catch (failed) {
                console.error('reader: ' + name + ' failed', failed);
            }
        }
    }
}

if (!window.QmrReaderCore.parseAddress(location.search).spare) {
    runParts(window.QmrFirstPicture.started);
} else {
    // The application hands the spare its document: the reader address it
    // would have loaded (this page, its own query). Answers true once the
    // parts have run, as a load would have finished; else why not.
    let handed = false;
    window.__qmrHandOver = async (address) => {
        const url = new URL(address, location.href);
        if (handed) return 'the spare was handed a document already';
        if (url.origin !== location.origin || url.pathname !== location.pathname) return 'not this page: ' + url.pathname;
        handed = true;
        beginOpen();
        history.replaceState(null, '', url.pathname + url.search);
        window.ptTakeAddress();
        await runParts(window.QmrFirstPicture.show(location.search));
        return true;
    };
}
