// Read-aloud's browser-free rules: the text handed to the application for a
// run of pages, where a spoken range lies in it, the speeds of the menu and
// the commands the page sends.
(function (root) {
    'use strict';

    // Pages read in one go: the text of the current page and those after it,
    // up to this many UTF-16 units (whole pages; at least one).
    const CHUNK_UNITS = 20000;

    // espeak-ng's normal pace is 1×; the application maps rates 0…1 onto
    // 80…450 words a minute with 0.5 at the normal 175.
    const NORMAL_WPM = 175;
    const MIN_WPM = 80;
    const MAX_WPM = 450;
    const SPEEDS = [0.75, 1, 1.25, 1.5, 2];

    function rateForSpeed(speed) {
        const wpm = Math.min(MAX_WPM, Math.max(MIN_WPM, NORMAL_WPM * speed));
        const rate =
            wpm <= NORMAL_WPM
                ? ((wpm - MIN_WPM) / (NORMAL_WPM - MIN_WPM)) * 0.5
                : 0.5 + ((wpm - NORMAL_WPM) / (MAX_WPM - NORMAL_WPM)) * 0.5;
        return Math.round(rate * 1000) / 1000;
    }

    function speedLabel(speed) {
        return String(speed) + '\u00d7';
    }

    // The text of pages [{page, items: [{str, hasEOL}]}] and the segments that
    // say which page and text item each stretch of it came from. Items follow
    // each other as they are; a line end becomes "\n", a page break "\n\n".
    function speechText(pages) {
        let text = '';
        const segments = [];
        for (const p of pages) {
            if (text) text += '\n\n';
            p.items.forEach((item, index) => {
                const str = item.str || '';
                if (str) {
                    segments.push({ start: text.length, end: text.length + str.length, page: p.page, item: index });
                    text += str;
                }
                if (item.hasEOL) text += '\n';
            });
        }
        return { text, segments };
    }

    // The segments a spoken range touches, each with the part of its item's
    // text that is spoken: [{page, item, from, to}] (offsets in the item).
    function locate(segments, location, length) {
        const end = location + Math.max(length, 1);
        let lo = 0;
        let hi = segments.length;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (segments[mid].end <= location) lo = mid + 1;
            else hi = mid;
        }
        const out = [];
        for (let i = lo; i < segments.length && segments[i].start < end; i++) {
            const s = segments[i];
            out.push({
                page: s.page,
                item: s.item,
                from: Math.max(location, s.start) - s.start,
                to: Math.min(end, s.end) - s.start,
            });
        }
        return out;
    }

    // How many pages from `first` (1-based) one reading takes, given each
    // page's text length.
    function chunkLength(lengths, first) {
        let units = 0;
        let n = 0;
        for (let i = first - 1; i < lengths.length; i++) {
            if (n > 0 && units + lengths[i] > CHUNK_UNITS) break;
            units += lengths[i];
            n++;
        }
        return n;
    }

    function speakAddress(rate, gen) {
        return 'qeliz://speak?rate=' + encodeURIComponent(String(rate)) + '&gen=' + encodeURIComponent(String(gen));
    }

    const api = { CHUNK_UNITS, SPEEDS, rateForSpeed, speedLabel, speechText, locate, chunkLength, speakAddress };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrSpeechCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
