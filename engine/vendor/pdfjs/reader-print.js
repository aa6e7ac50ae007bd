// Printing from the reader: the Print button, Ctrl+P and the page's own
// window.print all hand the document (with any form values typed in) to the
// application ("__qmrPrintB64", then "printdoc"), which prints it through
// the desktop's print dialog. The page's HTML is never what prints.
import { savedDocumentBase64 } from './reader-forms.js';

const rules = window.QmrFormsCore;

export function setupPrint({ pdfViewer }) {
    let busy = false;
    async function print() {
        if (busy || !pdfViewer.pdfDocument) return;
        busy = true;
        try {
            window.__qmrPrintB64 = await savedDocumentBase64(pdfViewer.pdfDocument);
            qmrSend('qeliz://printdoc');
        } finally {
            busy = false;
        }
    }
    window.__qmrPrint = () => {
        print();
    };
    window.print = window.__qmrPrint;
    document.getElementById('printbtn').onclick = print;
    window.addEventListener(
        'keydown',
        (ev) => {
            if (!rules.isPrintKey(ev)) return;
            ev.preventDefault();
            ev.stopPropagation();
            print();
        },
        true
    );

    // After a signed copy was saved: offered until the page reloads.
    const signedCopy = document.getElementById('printsigned');
    signedCopy.onclick = () => {
        qmrSend('qeliz://printsaved');
    };
    window.qmrOfferSignedPrint = () => {
        signedCopy.hidden = false;
    };
}
