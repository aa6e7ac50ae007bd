// The rules of the reader's text recognition that need no browser: the
// commands it sends, the texts of its bar, and where a recognised line goes
// on a page drawn at some size and rotation. Loaded as a plain script by
// reader.html (it defines `QmrOcrCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // Commands for the application; every address starts with its literal
    // "qeliz://<verb>" so a scan of the page finds the verb.
    const commands = {
        scanInfo: () => 'qeliz://scaninfo',
        layer: () => 'qeliz://readerocrlayer',
        cancelLayer: () => 'qeliz://readerocrlayer?cancel=1',
        searchAgain: (q) => 'qeliz://readerocr?q=' + encodeURIComponent(q),
        readPages: (token, pages) => 'qeliz://saocr?token=' + encodeURIComponent(token) + '&pages=' + pages.join(','),
    };

    function pageList(pages) {
        if (pages.length === 1) return 'Page ' + pages[0] + ' is';
        if (pages.length === 2) return 'Pages ' + pages[0] + ' and ' + pages[1] + ' are';
        return 'Pages ' + pages.slice(0, -1).join(', ') + ' and ' + pages[pages.length - 1] + ' are';
    }

    // The bar's sentence for the answer of "scaninfo", or '' when there is
    // nothing to offer.
    function scanMessage(info) {
        const pages = info && Array.isArray(info.pages) ? info.pages : [];
        if (!pages.length) return '';
        const shown = pages.length > 6 ? pages.slice(0, 5) : pages;
        const more = pages.length - shown.length;
        const list = more > 0 ? 'Pages ' + shown.join(', ') + ' and ' + more + ' more are' : pageList(shown);
        return list + ' scanned images without text.';
    }

    // Progress of the layer: "Recognizing page 4 (1 of 3)…".
    function progressMessage(p) {
        return 'Recognizing page ' + p.page + ' (' + (p.done + 1) + ' of ' + p.total + ')\u2026';
    }

    // What the bar says when the layer's answer arrives.
    function layerMessage(answer) {
        if (!answer || answer.reason === 'missing') return 'The document is no longer where it was opened from.';
        if (answer.cancelled) return 'Text recognition stopped.';
        const pages = Array.isArray(answer.pages) ? answer.pages : [];
        const lines = pages.reduce((n, p) => n + (Array.isArray(p.items) ? p.items.length : 0), 0);
        if (!pages.length) return 'No page needed text recognition.';
        if (!lines) return 'No text was found on the scanned pages.';
        return 'Recognized ' + lines + (lines === 1 ? ' line' : ' lines') + ' on ' + pages.length +
            (pages.length === 1 ? ' page.' : ' pages.') + ' The text can now be selected and searched.';
    }

    // A recognised line (PDF points, origin bottom left of the unrotated
    // page) as a box in CSS pixels of the page drawn at `scale` with its
    // `rotation`; `view` is the page's box [x0, y0, x1, y1] in points.
    function lineBox(item, view, scale, rotation) {
        const [vx0, vy0, vx1, vy1] = view;
        const w = vx1 - vx0;
        const h = vy1 - vy0;
        // Corners relative to the top left of the unrotated page, y down.
        const left = item.x - vx0;
        const top = vy1 - (item.y + item.height);
        const r = ((rotation % 360) + 360) % 360;
        let box;
        if (r === 90) box = { left: h - top - item.height, top: left, width: item.height, height: item.width };
        else if (r === 180) box = { left: w - left - item.width, top: h - top - item.height, width: item.width, height: item.height };
        else if (r === 270) box = { left: top, top: w - left - item.width, width: item.height, height: item.width };
        else box = { left, top, width: item.width, height: item.height };
        return {
            left: box.left * scale,
            top: box.top * scale,
            width: box.width * scale,
            height: box.height * scale,
            // The text runs along the line: turned with the page.
            angle: r,
        };
    }

    const api = { commands, scanMessage, progressMessage, layerMessage, lineBox };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrOcrCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
