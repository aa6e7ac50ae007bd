// The reader page's rules that need no browser: reading the address, the
// zoom setting, the view state, the messages posted to the application and
// the addresses of the custom schemes. Loaded as a plain script by
// reader.html (it defines `QmrReaderCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // pdf.js names the zoom modes it can keep while the window changes size.
    const NAMED_ZOOMS = ['page-width', 'page-fit', 'page-actual', 'auto'];
    const READING_THEMES = ['day', 'night', 'sepia'];
    const MIN_SCALE = 0.1;
    const MAX_SCALE = 10;

    // A whole number read from text, or `fallback`. Only plain decimal digits
    // with an optional sign count; "2abc" and "" do not.
    function intOr(text, fallback) {
        if (typeof text !== 'string' || !/^[+-]?\d{1,15}$/.test(text)) return fallback;
        return parseInt(text, 10);
    }

    // The address the application built, read from the page's query. The
    // first item of a name counts. Switches are "1" or "0"; anything else
    // keeps the default the application itself uses.
    function parseAddress(search) {
        const q = new URLSearchParams(search || '');
        const text = (name) => q.get(name);
        const page = intOr(text('page'), null);
        return {
            gen: intOr(text('gen'), -1),
            pdf: text('pdf') || '',
            orig: text('orig') || '',
            theme: text('theme') === 'dark' ? 'dark' : 'light',
            docid: text('docid') || '',
            docmtime: intOr(text('docmtime'), null),
            statusBar: text('sb') !== '0',
            zoom: zoomValue(text('z')),
            zoomWithWindow: text('zw') !== '0',
            ptmode: text('ptmode') === 'perfile' ? 'perfile' : 'system',
            ptheme: text('ptheme') === 'night' ? 'night' : '',
            page: page !== null && page >= 1 ? page : null,
            verb: text('verb') || '',
            justSigned: text('justsigned') === '1',
            // A spare page: loaded ahead with no document, waiting to be handed one.
            spare: text('spare') === '1',
        };
    }

    // The configured default zoom as pdf.js takes it: one of its named modes,
    // or a scale factor from a percentage ("125" or "125%" is 1.25).
    // Anything else is the page width, as with no setting at all.
    function zoomValue(z) {
        if (typeof z !== 'string') return 'page-width';
        const t = z.trim().toLowerCase();
        if (NAMED_ZOOMS.includes(t)) return t;
        const m = /^(\d{1,6}(?:\.\d+)?)%?$/.exec(t);
        if (!m) return 'page-width';
        const scale = parseFloat(m[1]) / 100;
        if (!(scale > 0)) return 'page-width';
        return String(Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale)));
    }

    // A page number within 1..count, or null when the document has no pages
    // yet or `n` is not a number.
    function clampPage(n, count) {
        if (!(count >= 1)) return null;
        const v = typeof n === 'number' ? n : intOr(String(n), NaN);
        if (!Number.isFinite(v)) return null;
        return Math.max(1, Math.min(count, Math.trunc(v)));
    }

    // The view state handed to the application (stored with open and closed
    // tabs and given back on restore). `location` is what pdf.js reports in
    // its "updateviewarea" event; `extra.ptheme` the reading theme to remember.
    function viewState(location, extra) {
        const ptheme = extra && extra.ptheme;
        if (!location || !(location.pageNumber >= 1)) return null;
        const st = { v: 1, page: location.pageNumber };
        if (typeof location.scale === 'string' && NAMED_ZOOMS.includes(location.scale)) {
            st.zoom = location.scale;
        } else if (typeof location.scale === 'number' && location.scale > 0) {
            st.zoom = String(Math.round(location.scale * 100) / 10000);
        }
        if (Number.isFinite(location.left)) st.left = Math.round(location.left);
        if (Number.isFinite(location.top)) st.top = Math.round(location.top);
        if (READING_THEMES.includes(ptheme)) st.ptheme = ptheme;
        return st;
    }

    // A view state from the application (a JSON text or an object) checked
    // field by field; null when nothing usable is in it. Older or foreign
    // states lose only the fields that do not check.
    function parseViewState(input) {
        let st = input;
        if (typeof st === 'string') {
            try {
                st = JSON.parse(st);
            } catch (e) {
                return null;
            }
        }
        if (!st || typeof st !== 'object' || Array.isArray(st)) return null;
        const page = typeof st.page === 'number' ? st.page : intOr(String(st.page), null);
        if (!(page >= 1)) return null;
        const out = { page: Math.trunc(page) };
        if (typeof st.zoom === 'string') {
            const z = NAMED_ZOOMS.includes(st.zoom) ? st.zoom : parseFloat(st.zoom);
            if (typeof z === 'string') out.zoom = z;
            else if (z >= MIN_SCALE && z <= MAX_SCALE) out.zoom = String(z);
        }
        if (Number.isFinite(st.left)) out.left = st.left;
        if (Number.isFinite(st.top)) out.top = st.top;
        if (READING_THEMES.includes(st.ptheme)) out.ptheme = st.ptheme;
        return out;
    }

    // The bodies posted to the "quillmar" message handler.
    const messages = {
        // The document is open and its first page is there ("page"), or that
        // page has been painted ("paint").
        firstPage: (gen, kind, pages) => ({ action: 'firstpage', gen, kind, pages }),
        // What the page shows, so the window can check it is the right file.
        displayed: (gen, pdf, orig) => ({ action: 'displayed', gen, pdf, orig }),
        // The first view is in place; a saved view may be applied now.
        viewReady: () => ({ action: 'viewready' }),
        openExternal: (url) => ({ action: 'openExternal', url }),
    };

    // Only web links leave the page, and only through the application.
    function isWebLink(url) {
        return typeof url === 'string' && /^https?:\/\/[^/]/.test(url);
    }

    // The document's bytes: the "p" item names the file.
    function pdfAddress(path) {
        return 'xqpdf://document/?p=' + encodeURIComponent(path);
    }

    // A page rendered by the application: zero-based `index`, `width` pixels.
    // `token` (the page load's own) keeps pictures of an earlier load of the
    // same file, which an edit has since changed, out of the way.
    function pageImageAddress(path, index, width, token) {
        const url = 'xqpage://document/?p=' + encodeURIComponent(path) + '&i=' + index + '&w=' + width;
        return token ? url + '&v=' + encodeURIComponent(token) : url;
    }

    // The size of a page as shown (JSON "width" and "height" in points).
    function pageSizeAddress(path, index, token) {
        return pageImageAddress(path, index, 0, token).replace('xqpage://document/', 'xqpage://size/').replace('&w=0', '');
    }

    // The load's own token for the addresses above: its generation and when
    // its page began.
    function loadToken(gen, timeOrigin) {
        return gen + '.' + Math.round(timeOrigin).toString(36);
    }

    // Page 1 as the reader shows it before pdf.js draws it, `width` pixels
    // wide (the application may have made it ahead). With the picture's
    // height in pixels and pdf.js's scale (pixels per point), the application
    // draws it at that scale and exactly that size, so the page shows it
    // unscaled where pdf.js will draw.
    function firstPictureAddress(path, width, token, height, perPoint) {
        let url = pageImageAddress(path, 0, width, token).replace('xqpage://document/', 'xqpage://first/');
        if (height > 0) url += '&h=' + Math.round(height);
        if (perPoint > 0 && Number.isFinite(perPoint)) url += '&s=' + perPoint.toFixed(6);
        return url;
    }

    // ---- page 1 before pdf.js draws it -----------------------------------------
    // The application draws page 1 as a picture while pdf.js still reads the
    // document. It goes exactly where pdf.js will put the page, so the drawn
    // page replaces it without a jump: the arithmetic below is the viewer's
    // own, step by step (its zoom modes, its page borders, its rounding).

    const CSS_PER_POINT = 96 / 72;
    // Room the viewer leaves around a page for its zoom modes, and its largest
    // automatic zoom.
    const PAGE_PADDING_X = 40;
    const PAGE_PADDING_Y = 5;
    const MAX_AUTO_SCALE = 1.25;

    // The picture is for an opening at page 1 of a document.
    function wantsFirstPicture(address) {
        return !!address.pdf && !address.spare && (address.page === null || address.page === 1);
    }

    // The viewer's scale for the zoom `zoom` (a value of zoomValue) of a page
    // of `size` points as shown in a view of `view` CSS pixels (its client
    // size); null for a zoom it does not know.
    function firstPageScale(size, zoom, view) {
        const scale = parseFloat(zoom);
        if (scale > 0) return scale;
        const width = size.width * CSS_PER_POINT;
        const height = size.height * CSS_PER_POINT;
        const byWidth = (view.width - PAGE_PADDING_X) / width;
        const byHeight = (view.height - PAGE_PADDING_Y) / height;
        switch (zoom) {
            case 'page-actual':
                return 1;
            case 'page-width':
                return byWidth;
            case 'page-fit':
                return Math.min(byWidth, byHeight);
            case 'auto':
                return Math.min(MAX_AUTO_SCALE, size.width <= size.height ? byWidth : Math.min(byHeight, byWidth));
            default:
                return null;
        }
    }

    // The whole CSS pixels a page side snaps down to: the denominator of the
    // viewer's fraction for the device pixel ratio (1 for whole ratios).
    function roundingStep(ratio) {
        if (!(ratio > 0) || Math.floor(ratio) === ratio) return 1;
        const inverse = 1 / ratio;
        const limit = 8;
        if (inverse > limit) return limit;
        if (Math.floor(inverse) === inverse) return inverse;
        const x = ratio > 1 ? inverse : ratio;
        let a = 0, b = 1, c = 1, d = 1;
        for (;;) {
            const p = a + c, q = b + d;
            if (q > limit) break;
            if (x <= p / q) { c = p; d = q; } else { a = p; b = q; }
        }
        const [lower, upper] = x - a / b < c / d - x ? [a, b] : [c, d];
        return x === ratio ? upper : lower;
    }

    // Page 1's box as the viewer will lay it out: CSS width and height, the
    // picture's width and height in device pixels and the device pixels per
    // point pdf.js draws at. Null when the size or the zoom does not serve.
    function firstPageBox(size, zoom, view, ratio) {
        if (!size || !(size.width > 0) || !(size.height > 0)) return null;
        const scale = firstPageScale(size, zoom, view);
        if (!(scale > 0) || !Number.isFinite(scale)) return null;
        const factor = scale * CSS_PER_POINT;
        const step = roundingStep(ratio);
        const width = Math.floor((factor * size.width) / step) * step;
        const height = Math.floor((factor * size.height) / step) * step;
        if (!(width > 0) || !(height > 0)) return null;
        const r = ratio > 0 ? ratio : 1;
        return {
            scale,
            width,
            height,
            pixels: Math.round(width * r),
            heightPixels: Math.round(height * r),
            perPoint: factor * r,
        };
    }

    // Where the reader's data folders (cmaps, standard_fonts, iccs, wasm) are
    // fetched from: the engine scheme's data address when the window
    // announced it, else the folder of the page itself.
    function engineBase(pageHref, announced) {
        if (typeof announced === 'string' && /^xqengine:\/\/[a-z]+\/$/.test(announced)) {
            return announced;
        }
        return new URL('./', pageHref).href;
    }

    const api = {
        parseAddress,
        zoomValue,
        clampPage,
        viewState,
        parseViewState,
        messages,
        isWebLink,
        pdfAddress,
        pageImageAddress,
        pageSizeAddress,
        loadToken,
        firstPictureAddress,
        wantsFirstPicture,
        firstPageScale,
        roundingStep,
        firstPageBox,
        engineBase,
        NAMED_ZOOMS,
        READING_THEMES,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrReaderCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
