// Page thumbnails. The application draws them ("xqpage") when it can read the
// document itself. A document opened with a password it cannot read, since
// the password never leaves this page; nor can it read some documents pdf.js
// repairs. Those thumbnails are drawn here, with pdf.js, from the document
// the page already opened: one at a time, as they scroll into view.

export function createThumbnails({ box, nativeAddress, width }) {
    let doc = null;
    let drawHere = false;
    const waiting = [];
    let drawing = false;

    const observer = new IntersectionObserver(
        (entries) => {
            for (const entry of entries) {
                if (!entry.isIntersecting) continue;
                observer.unobserve(entry.target);
                waiting.push(entry.target);
            }
            drainQueue();
        },
        { root: box.parentElement, rootMargin: '300px 0px' }
    );

    async function drainQueue() {
        if (drawing) return;
        drawing = true;
        try {
            while (waiting.length && doc) {
                const img = waiting.shift();
                try {
                    img.src = await drawPage(doc, Number(img.dataset.index), width);
                    img.dataset.drawn = '1';
                } catch (e) {
                    img.dataset.drawn = 'failed';
                }
            }
        } finally {
            drawing = false;
        }
    }

    function drawLater(img) {
        img.removeAttribute('src');
        img.onerror = null;
        observer.observe(img);
    }

    // The application could not draw a page: this one and every one not yet
    // shown are drawn here from now on.
    function nativeFailed(img) {
        if (!drawHere) {
            drawHere = true;
            for (const other of box.querySelectorAll('img[data-index]')) {
                if (other !== img && !(other.complete && other.naturalWidth > 0)) drawLater(other);
            }
        }
        drawLater(img);
    }

    return {
        // `locked`: the document needed a password to open.
        setDocument(opened, locked) {
            doc = opened;
            drawHere = !!locked;
        },
        // Fills the picture of page `index` (zero-based).
        show(img, index) {
            img.dataset.index = String(index);
            if (drawHere) {
                drawLater(img);
                return;
            }
            img.onerror = () => nativeFailed(img);
            img.src = nativeAddress(index, width);
        },
    };
}

// One page drawn on white at `width` pixels, as an address the picture can show.
async function drawPage(doc, index, width) {
    const page = await doc.getPage(index + 1);
    try {
        const natural = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: width / natural.width });
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(viewport.width));
        canvas.height = Math.max(1, Math.round(viewport.height));
        await page.render({ canvas, viewport, background: '#fff' }).promise;
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        // The pixels are in the picture now; let the canvas go at once.
        canvas.width = canvas.height = 0;
        if (!blob) throw new Error('the page could not be drawn');
        return URL.createObjectURL(blob);
    } finally {
        page.cleanup();
    }
}
