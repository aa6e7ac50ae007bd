// The rules of the reader's Sign mode that need no browser: where a placed
// signature goes on a page and how it moves and grows, the marks handed to
// the application ("__qmrSignMarks"), the part of the pad that holds ink,
// the save command's address, the placed-marks spec a same-form copy
// replays, the saved signatures and signers kept by the application, and the
// signer profiles it seeds. Loaded as a plain script by reader.html (it
// defines `QmrSignCore`) and required by the unit tests.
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

    // The save command: the literal verb, the name and how many marks;
    // `how.applyAll` asks for the same-form copies too, `how.auto` says a
    // copy's page saves its replayed marks.
    function saveAddress(fileName, count, how) {
        const h = how || {};
        return (
            'qeliz://signsave?name=' +
            encodeURIComponent(baseName(fileName)) +
            '&n=' +
            (count | 0) +
            (h.applyAll ? '&applyall=1' : '') +
            (h.auto ? '&auto=1' : '')
        );
    }

    // A placed signature's width in CSS pixels at the viewer's `scale`.
    function placeWidth(scale) {
        return PLACE_WIDTH_PT * (scale > 0 ? scale : 1);
    }

    // ---- the placed-marks spec
    // A mark's place as fractions of its page's box [x0, y0, x1, y1] (PDF
    // points, y upwards): x and y of its top left corner from the page's top
    // left, its width and height. The same fractions land on the same spot of
    // a copy of the same form, whatever the zoom or the view's rotation.
    const r5 = (v) => Math.round(v * 1e5) / 1e5;
    function rectToRelative(rect, view) {
        const W = view[2] - view[0];
        const H = view[3] - view[1];
        if (!(W > 0) || !(H > 0)) return null;
        return {
            x: r5((rect[0] - view[0]) / W),
            y: r5((view[3] - rect[3]) / H),
            w: r5((rect[2] - rect[0]) / W),
            h: r5((rect[3] - rect[1]) / H),
        };
    }
    function relativeToRect(rel, view) {
        const W = view[2] - view[0];
        const H = view[3] - view[1];
        const x0 = view[0] + rel.x * W;
        const y1 = view[3] - rel.y * H;
        return [x0, y1 - rel.h * H, x0 + rel.w * W, y1];
    }

    const fraction = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1;
    const MAX_STAMP_TEXT = 200;
    const PNG_B64 = /^[A-Za-z0-9+/]+={0,2}$/;

    // One mark of a spec as the page can place it, or null: a page from 1,
    // a box inside the page, and either a picture (base64 PNG) or a text.
    function specMark(m) {
        if (!m || typeof m !== 'object') return null;
        const { page, x, y, w, h } = m;
        if (!Number.isInteger(page) || page < 1) return null;
        if (![x, y, w, h].every(fraction) || !(w > 0) || !(h > 0)) return null;
        if (x + w > 1.0001 || y + h > 1.0001) return null;
        if (m.kind === 'image') {
            if (typeof m.img !== 'string' || !PNG_B64.test(m.img)) return null;
            return { page, x, y, w, h, kind: 'image', img: m.img };
        }
        if (m.kind === 'text') {
            const text = typeof m.text === 'string' ? m.text.trim() : '';
            if (!text || text.length > MAX_STAMP_TEXT) return null;
            return { page, x, y, w, h, kind: 'text', text };
        }
        return null;
    }

    // The placed marks described as the application keeps them for the
    // copies: a JSON list, "[]" when nothing is placed. `viewOf(page)` gives
    // a page's box; a mark whose page has none is left out.
    function exportSpec(marks, viewOf) {
        const out = [];
        for (const m of marks || []) {
            const view = viewOf(m.page);
            const rel = view && rectToRelative(m.rect, view);
            if (!rel) continue;
            const entry = { page: m.page, x: rel.x, y: rel.y, w: rel.w, h: rel.h, kind: m.kind === 'text' ? 'text' : 'image' };
            if (entry.kind === 'text') entry.text = m.text;
            else entry.img = m.png;
            const ok = specMark(entry);
            if (ok) out.push(ok);
        }
        return JSON.stringify(out);
    }

    // The marks of a spec the application sent back, on a document of
    // `pageCount` pages: the readable ones on pages it has, in order.
    function parseSpec(text, pageCount) {
        let list;
        try {
            list = JSON.parse(String(text || ''));
        } catch (e) {
            return [];
        }
        if (!Array.isArray(list)) return [];
        const out = [];
        for (const m of list) {
            const ok = specMark(m);
            if (ok && (!(pageCount > 0) || ok.page <= pageCount)) out.push(ok);
        }
        return out;
    }

    // The arguments of a stamp placed by a script: page from 1, the box's top
    // left corner and width as fractions of the page, the text, and the
    // height (a twentieth of the page when not given). Null when unusable.
    function stampArgs(page, x, y, w, text, h, pageCount) {
        const height = h === undefined || h === null ? 0.05 : h;
        const m = specMark({ page, x, y, w, h: height, kind: 'text', text });
        if (!m || (pageCount > 0 && m.page > pageCount)) return null;
        return m;
    }

    // ---- saved signatures
    const DATA_PNG = 'data:image/png;base64,';
    const MAX_NAME = 60;

    // The saved signatures in the application's payload: [{img, name}],
    // pictures as PNG data addresses. Entries that are not are dropped.
    function parseSaved(payload) {
        let list;
        try {
            list = JSON.parse(String(payload || '[]'));
        } catch (e) {
            return [];
        }
        if (!Array.isArray(list)) return [];
        return list
            .filter((s) => s && typeof s.img === 'string' && s.img.startsWith(DATA_PNG) && s.img.length > DATA_PNG.length)
            .map((s, i) => ({ img: s.img, name: cleanName(s.name) || 'Signature ' + (i + 1) }));
    }

    function cleanName(name) {
        return typeof name === 'string' ? name.replace(/\s+/g, ' ').trim().slice(0, MAX_NAME) : '';
    }

    // The list with `img` kept under `name`: a name already in the list
    // (letter case aside) has its picture replaced in place; no name takes
    // the first free "Signature N".
    function keepSaved(list, name, img) {
        const out = list.map((s) => ({ img: s.img, name: s.name }));
        let n = cleanName(name);
        if (!n) {
            let i = out.length + 1;
            const taken = (v) => out.some((s) => s.name.toLowerCase() === v.toLowerCase());
            while (taken('Signature ' + i)) i++;
            n = 'Signature ' + i;
        }
        const at = out.findIndex((s) => s.name.toLowerCase() === n.toLowerCase());
        if (at >= 0) out[at] = { img, name: out[at].name };
        else out.push({ img, name: n });
        return out;
    }

    // The payload the application stores: "[]" for none.
    function savedPayload(list) {
        return JSON.stringify((list || []).map((s) => ({ img: s.img, name: s.name })));
    }

    // ---- signers
    const PROFILE_KEYS = ['id', 'label', 'name', 'title', 'company', 'email', 'phone', 'street', 'street2', 'city', 'region', 'postal', 'country'];
    const SIGNER_FIELDS = ['name', 'title', 'company', 'email', 'phone', 'address'];

    // One line of address from street, street2, city, region, postal, country.
    function addressLine(p) {
        const s = (k) => (typeof p[k] === 'string' ? p[k].trim() : '');
        const place = [s('city'), [s('region'), s('postal')].filter(Boolean).join(' ')].filter(Boolean).join(', ');
        return [s('street'), s('street2'), place, s('country')].filter(Boolean).join(', ');
    }

    // A profile or a card as the Signer fields show it.
    function signerFields(p) {
        const src = p && typeof p === 'object' ? p : {};
        const out = {};
        for (const k of ['name', 'title', 'company', 'email', 'phone']) out[k] = typeof src[k] === 'string' ? src[k].trim() : '';
        out.address = addressLine(src);
        return out;
    }

    // The signer profiles of the application's seed ({"profiles": [...]} or
    // null): those that name someone, each with an id, a label for the list
    // and its fields. Profiles marked "active": false are left out.
    function parseSeed(seed) {
        let data = seed;
        if (typeof data === 'string') {
            try {
                data = JSON.parse(data);
            } catch (e) {
                return [];
            }
        }
        if (!data || typeof data !== 'object' || !Array.isArray(data.profiles)) return [];
        const out = [];
        data.profiles.forEach((p, i) => {
            if (!p || typeof p !== 'object' || p.active === false) return;
            const kept = {};
            for (const k of PROFILE_KEYS) if (typeof p[k] === 'string' && p[k].trim()) kept[k] = p[k].trim();
            const fields = signerFields(kept);
            const label = kept.label || fields.name || fields.company;
            if (!label) return;
            out.push({ id: kept.id || 'profile-' + (i + 1), label, fields });
        });
        return out;
    }

    // The answer to "mecard": the card object text into the Signer fields,
    // or null when it is not an object.
    function cardFields(text) {
        let card;
        try {
            card = JSON.parse(String(text || ''));
        } catch (e) {
            return null;
        }
        if (!card || typeof card !== 'object' || Array.isArray(card)) return null;
        return signerFields(card);
    }

    // Who a signer's own signature belongs to in the signer payload: the
    // profile's id, else the name (letter case and spacing aside).
    function signerKey(profileId, name) {
        if (profileId) return 'profile:' + profileId;
        const n = cleanName(name).toLowerCase();
        return n ? 'name:' + n : '';
    }

    // The signer payload ({key: {name, img}}) as a map; entries without a
    // PNG picture are dropped.
    function parseSigners(payload) {
        let data;
        try {
            data = JSON.parse(String(payload || '{}'));
        } catch (e) {
            return {};
        }
        if (!data || typeof data !== 'object' || Array.isArray(data)) return {};
        const out = {};
        for (const [key, v] of Object.entries(data)) {
            if (!key || !v || typeof v.img !== 'string' || !v.img.startsWith(DATA_PNG)) continue;
            out[key] = { name: cleanName(v.name), img: v.img };
        }
        return out;
    }

    function signersPayload(map) {
        return JSON.stringify(map || {});
    }

    // ---- same-form copies
    function copiesLabel(n) {
        return n === 1 ? 'Also sign the 1 same-form copy' : 'Also sign the ' + n + ' same-form copies';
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
        rectToRelative,
        relativeToRect,
        exportSpec,
        parseSpec,
        stampArgs,
        parseSaved,
        keepSaved,
        savedPayload,
        parseSeed,
        cardFields,
        signerKey,
        parseSigners,
        signersPayload,
        copiesLabel,
        SIGNER_FIELDS,
        MIN_SIDE_PX,
    };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else {
        root.QmrSignCore = api;
        // The application hands the page its saved signatures as soon as
        // the page has loaded, which can be before Sign mode has started:
        // until then the lists wait here (reader-sign.js takes them).
        const inbox = (root.__qmrSignInbox = root.__qmrSignInbox || {});
        if (!root.qmrSignaturesLoad) root.qmrSignaturesLoad = (payload, trusted) => (inbox.saved = [payload, trusted]);
        if (!root.qmrSignerSignaturesLoad) root.qmrSignerSignaturesLoad = (payload, trusted) => (inbox.signers = [payload, trusted]);
    }
})(typeof window !== 'undefined' ? window : globalThis);
