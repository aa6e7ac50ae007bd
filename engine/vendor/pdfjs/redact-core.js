// The redaction page's rules that need no browser: boxes between the screen
// and page points, where a box is blacked out in a burned page picture, the
// image-only PDF the copy is written as, the audit record and the command
// that hands the copy to the application. Loaded as a plain script by
// redact.html (it defines `QmrRedactCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // Burned pages are pictures at this resolution.
    const BURN_DPI = 150;
    // A drag shorter than this (CSS pixels) either way is a click, not a box.
    const MIN_BOX = 4;

    const round2 = (v) => Math.round(v * 100) / 100;

    // A box dragged on a page shown at `scale` CSS pixels per point, from its
    // top-left corner (left, top) and size in CSS pixels, as a rectangle in
    // points on the page as shown (`pageHeight` points high), origin bottom
    // left: [x0, y0, x1, y1], clipped to the page. Null for a box too small
    // to be meant or outside the page.
    function boxToPoints(drag, scale, pageWidth, pageHeight) {
        if (!(scale > 0)) return null;
        const w = Math.abs(drag.width);
        const h = Math.abs(drag.height);
        if (w < MIN_BOX || h < MIN_BOX) return null;
        const left = Math.min(drag.left, drag.left + drag.width) / scale;
        const top = Math.min(drag.top, drag.top + drag.height) / scale;
        const x0 = Math.max(0, left);
        const x1 = Math.min(pageWidth, left + w / scale);
        const yTop = Math.max(0, top);
        const yBottom = Math.min(pageHeight, top + h / scale);
        if (x1 <= x0 || yBottom <= yTop) return null;
        return [round2(x0), round2(pageHeight - yBottom), round2(x1), round2(pageHeight - yTop)];
    }

    // Where a box in points is drawn over the page shown at `scale`: CSS
    // left, top, width and height.
    function pointsToScreen(rect, scale, pageHeight) {
        return {
            left: rect[0] * scale,
            top: (pageHeight - rect[3]) * scale,
            width: (rect[2] - rect[0]) * scale,
            height: (rect[3] - rect[1]) * scale,
        };
    }

    // Points to burn pixels; multiplied first, so whole inches stay exact.
    const px = (points) => (points * BURN_DPI) / 72;

    // The size in pixels of a page burned at BURN_DPI.
    function burnSize(pageWidth, pageHeight) {
        return { width: Math.max(1, Math.ceil(px(pageWidth))), height: Math.max(1, Math.ceil(px(pageHeight))) };
    }

    // The pixels a box blacks out in a page burned at BURN_DPI: every pixel
    // the box touches, whole (outwards to whole pixels).
    function burnRect(rect, pageHeight) {
        const x = Math.floor(px(rect[0]));
        const y = Math.floor(px(pageHeight - rect[3]));
        return { x, y, width: Math.ceil(px(rect[2])) - x, height: Math.ceil(px(pageHeight - rect[1])) - y };
    }

    // An image-only PDF: one page per JPEG picture, each `widthPt` x
    // `heightPt` points, the picture (`jpeg` bytes, `width` x `height`
    // pixels, RGB) filling it. Nothing else: no document information, no
    // metadata, no text, no fonts. Returns the file's bytes.
    function imagePdf(pages) {
        const enc = new TextEncoder();
        const chunks = [];
        let length = 0;
        const offsets = [];
        const put = (data) => {
            const bytes = typeof data === 'string' ? enc.encode(data) : data;
            chunks.push(bytes);
            length += bytes.length;
        };
        const object = (n, body) => {
            offsets[n] = length;
            put(n + ' 0 obj\n');
            for (const part of body) put(part);
            put('\nendobj\n');
        };
        const num = (v) => String(round2(v));

        put('%PDF-1.4\n');
        // A comment of high bytes marks the file as binary for transfer tools.
        put(new Uint8Array([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]));
        const kids = pages.map((_, i) => 3 + i * 3 + ' 0 R').join(' ');
        object(1, ['<< /Type /Catalog /Pages 2 0 R >>']);
        object(2, ['<< /Type /Pages /Kids [' + kids + '] /Count ' + pages.length + ' >>']);
        pages.forEach((page, i) => {
            const n = 3 + i * 3;
            const w = num(page.widthPt);
            const h = num(page.heightPt);
            object(n, [
                '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ' + w + ' ' + h + '] /Resources << /XObject << /Im0 ' +
                    (n + 2) + ' 0 R >> >> /Contents ' + (n + 1) + ' 0 R >>',
            ]);
            const content = 'q ' + w + ' 0 0 ' + h + ' 0 0 cm /Im0 Do Q';
            object(n + 1, ['<< /Length ' + content.length + ' >>\nstream\n' + content + '\nendstream']);
            object(n + 2, [
                '<< /Type /XObject /Subtype /Image /Width ' + page.width + ' /Height ' + page.height +
                    ' /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ' + page.jpeg.length +
                    ' >>\nstream\n',
                page.jpeg,
                '\nendstream',
            ]);
        });
        const count = 3 + pages.length * 3;
        const xref = length;
        let table = 'xref\n0 ' + count + '\n0000000000 65535 f \n';
        for (let n = 1; n < count; n++) table += String(offsets[n]).padStart(10, '0') + ' 00000 n \n';
        put(table + 'trailer\n<< /Size ' + count + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n');

        const out = new Uint8Array(length);
        let at = 0;
        for (const c of chunks) {
            out.set(c, at);
            at += c.length;
        }
        return out;
    }

    // Standard base64 of bytes, in slices so a large file never builds one
    // huge argument list.
    function base64(bytes) {
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
    }

    // The audit record of a redaction: every box with its page (from 1) and
    // rectangle in points, in page order.
    function audit(name, pageCount, boxes) {
        const regions = boxes
            .map((b) => ({ page: b.page, rect: b.rect.slice() }))
            .sort((a, b) => a.page - b.page);
        return { tool: 'Quillmar Redact', source: name, pages: pageCount, dpi: BURN_DPI, regions };
    }

    // The document's name without its extension: the copy's default name.
    function baseName(name) {
        const text = String(name || '');
        const dot = text.lastIndexOf('.');
        return (dot > 0 ? text.slice(0, dot) : text) || 'Document';
    }

    // The command that hands the finished copy to the application.
    function saveAddress(name, count) {
        return 'qeliz://redactsave?name=' + encodeURIComponent(baseName(name)) + '&n=' + count;
    }

    // What the page says about the boxes drawn so far.
    function countText(count) {
        if (count === 0) return 'Drag over the text to hide. No boxes yet.';
        return count === 1 ? '1 box marked.' : count + ' boxes marked.';
    }

    // The check of the copy the page made: whether a text (exactly as typed,
    // letter case included) can still be found in it.
    function verifyAddress(text) {
        return 'qeliz://verifytext?q=' + encodeURIComponent(String(text || ''));
    }

    // What the page says about one check.
    function verifyText(text, found) {
        return found
            ? '\u201c' + text + '\u201d can still be found in the redacted copy.'
            : '\u201c' + text + '\u201d is not in the redacted copy.';
    }

    const api = {
        BURN_DPI,
        MIN_BOX,
        boxToPoints,
        pointsToScreen,
        burnSize,
        burnRect,
        imagePdf,
        base64,
        audit,
        baseName,
        saveAddress,
        countText,
        verifyAddress,
        verifyText,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrRedactCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
