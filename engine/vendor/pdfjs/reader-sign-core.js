// The rules of the reader's Sign mode that need no browser: where a placed
// signature goes on a page and how it moves and grows, the marks handed to
// the application ("__qmrSignMarks"), the part of the pad that holds ink,
// and the save command's address. Loaded as a plain script by reader.html
// (it defines `QmrSignCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // A placed signature's first width on the page, in PDF points, and the
    // smallest it may be made.
    const PLACE_WIDTH_PT = 170;
    const MIN_SIDE_PX = 12;

    const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

    // A box of `width` x `height` CSS pixels centred on `point`, kept inside
    // the page of `page.width` x `page.height` (shrunk to fit when larger).
    function placeBox(point, width, height, page) {
        const scale = Math.min(1, page.width / width, page.height / height);
        const w = width * scale;
        const h = height * scale;
        return {
            left: clamp(point.x - w / 2, 0, page.width - w),
            top: clamp(point.y - h / 2, 0, page.height - h),
            width: w,
            height: h,
        };
    }

    // The box moved by (dx, dy), still inside the page.
    function moveBox(box, dx, dy, page) {
        return {
            left: clamp(box.left + dx, 0, page.width - box.width),
            top: clamp(box.top + dy, 0, page.height - box.height),
            width: box.width,
            height: box.height,
        };
    }

    // The box grown (or shrunk) from its bottom right corner by the pointer's
    // (dx, dy), keeping its proportions, no smaller than MIN_SIDE_PX on its
    // shorter side and not past the page's right or bottom edge.
    function resizeBox(box, dx, dy, page) {
        const aspect = box.width / box.height;
        let w = Math.max(box.width + dx, (box.height + dy) * aspect);
        const minW = aspect >= 1 ? MIN_SIDE_PX * aspect : MIN_SIDE_PX;
        w = clamp(w, minW, Math.min(page.width - box.left, (page.height - box.top) * aspect));
        return { left: box.left, top: box.top, width: w, height: w / aspect };
    }

    // A CSS box on the page into a PDF rectangle [x0, y0, x1, y1] (the
    // smaller of each pair first) through `toPdf(x, y)`, which is the page
    // view's viewport.convertToPdfPoint and knows the page's rotation.
    function boxToRect(box, toPdf) {
        const a = toPdf(box.left, box.top);
        const b = toPdf(box.left + box.width, box.top + box.height);
        return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
    }

    // A PDF rectangle into a CSS box on the page through `toViewport(rect)`
    // (viewport.convertToViewportRectangle).
    function rectToBox(rect, toViewport) {
        const v = toViewport(rect);
        return {
            left: Math.min(v[0], v[2]),
            top: Math.min(v[1], v[3]),
            width: Math.abs(v[2] - v[0]),
            height: Math.abs(v[3] - v[1]),
        };
    }

    // The marks as the application reads them: page from 1, the rectangle in
    // PDF points to two decimals, the picture as base64 PNG.
    function marksForApp(marks) {
        const r2 = (v) => Math.round(v * 100) / 100;
        return marks.map((m) => ({ page: m.page, rect: m.rect.map(r2), png: m.png }));
    }

    // The smallest box of the pad's pixels (RGBA rows, `width` x `height`)
    // that holds every inked pixel, with `pad` pixels around it inside the
    // picture; null when nothing was drawn.
    function inkBox(rgba, width, height, pad) {
        let x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (let y = 0; y < height; y++) {
            for (let x = 0; x < width; x++) {
                if (rgba[(y * width + x) * 4 + 3] === 0) continue;
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
        }
        if (x1 < 0) return null;
        const p = Math.max(0, pad | 0);
        const left = Math.max(0, x0 - p);
        const top = Math.max(0, y0 - p);
        return { x: left, y: top, width: Math.min(width - 1, x1 + p) - left + 1, height: Math.min(height - 1, y1 + p) - top + 1 };
    }

    // An imported signature's paper made transparent, in place (RGBA rows):
    // a pixel at least as light as `white` (0-255, the lightest of its
    // channels' darkest) goes, a darker one keeps its colour, and the grey
    // edge of a stroke between `white` - 40 and `white` fades out, so the
    // strokes keep their smooth edges on any page.
    function clearWhite(rgba, white) {
        const hi = white === undefined ? 235 : white;
        const lo = hi - 40;
        for (let i = 0; i < rgba.length; i += 4) {
            const light = Math.min(rgba[i], rgba[i + 1], rgba[i + 2]);
            if (light >= hi) rgba[i + 3] = 0;
            else if (light > lo) rgba[i + 3] = Math.round((rgba[i + 3] * (hi - light)) / (hi - lo));
        }
        return rgba;
    }

    // The document's name without ".pdf", the base of the copy's name.
    function baseName(fileName) {
        const name = String(fileName || '').split('/').pop();
        return name.replace(/\.pdf$/i, '') || 'Document';
    }

    // The save command: the literal verb, the name and how many marks.
    function saveAddress(fileName, count) {
        return 'qeliz://signsave?name=' + encodeURIComponent(baseName(fileName)) + '&n=' + (count | 0);
    }

    // A placed signature's width in CSS pixels at the viewer's `scale`.
    function placeWidth(scale) {
        return PLACE_WIDTH_PT * (scale > 0 ? scale : 1);
    }

    const api = {
        placeBox,
        moveBox,
        resizeBox,
        boxToRect,
        rectToBox,
        marksForApp,
        inkBox,
        clearWhite,
        baseName,
        saveAddress,
        placeWidth,
        MIN_SIDE_PX,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrSignCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
