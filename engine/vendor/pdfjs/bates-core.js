// The Bates page's rules that need no browser: the settings it hands the
// application, labels and the range a run will use, and the sentences of the
// survey and the report. Loaded as a plain script by bates.html (it defines
// `QmrBatesCore`) and required by the unit tests.
(function (root) {
    'use strict';

    const POSITIONS = [
        ['bottomRight', 'Bottom right'],
        ['bottomCenter', 'Bottom center'],
        ['bottomLeft', 'Bottom left'],
        ['topRight', 'Top right'],
        ['topCenter', 'Top center'],
        ['topLeft', 'Top left'],
    ];

    // The label of number n: the prefix and n zero-padded to `pad` digits
    // (below 2 counts as 1); a longer number is written whole.
    function label(prefix, pad, n) {
        const digits = Math.max(1, Math.trunc(Number(pad)) || 1);
        return String(prefix) + String(n).padStart(digits, '0');
    }

    function plural(n, word) {
        return n + ' ' + word + (n === 1 ? '' : 's');
    }

    // The settings object the application reads ("__qmrBatesConfig") from the
    // form's texts. A number field that does not read as one is left out, so
    // the application's default stands.
    function settingsFrom(fields) {
        const out = { prefix: String(fields.prefix || '').trim() };
        const whole = (text) => (/^\s*-?\d+\s*$/.test(String(text)) ? parseInt(text, 10) : undefined);
        const start = whole(fields.start);
        if (start !== undefined) out.start = start;
        const pad = whole(fields.pad);
        if (pad !== undefined) out.pad = pad;
        if (POSITIONS.some(([raw]) => raw === fields.position)) out.position = fields.position;
        const size = Number(fields.fontSize);
        if (String(fields.fontSize).trim() !== '' && Number.isFinite(size) && size > 0) out.fontSize = size;
        out.nameByBates = !!fields.nameByBates;
        return out;
    }

    // The numbers a run starting at `start` will use for `pages` pages, as
    // "first – last" labels; empty when there is nothing to stamp.
    function rangeText(prefix, pad, start, pages) {
        const first = Math.trunc(Number(start));
        if (!(pages > 0) || !Number.isFinite(first)) return '';
        const last = first + pages - 1;
        return pages === 1 ? label(prefix, pad, first) : label(prefix, pad, first) + ' \u2013 ' + label(prefix, pad, last);
    }

    // What the page shows of the application's survey of the folder
    // ("qmrBatesInit").
    function surveyView(init) {
        const view = { folder: init.folder || '', name: init.name || '', problem: '', summary: '', canStamp: false };
        if (init.err) {
            view.problem = init.err;
            return view;
        }
        const count = Number(init.count) || 0;
        const pages = Number(init.pages) || 0;
        view.count = count;
        view.pages = pages;
        view.summary = count ? plural(count, 'document') + ' \u00b7 ' + plural(pages, 'page') : 'No PDFs or images in this folder.';
        view.start = init.suggestedStart !== undefined ? init.suggestedStart : 1;
        if (init.prefix !== undefined) view.prefix = init.prefix;
        if (init.existingMax !== undefined) view.existing = 'Numbers up to ' + init.existingMax + ' are already assigned in this folder.';
        if (init.manifestError) view.problem = init.manifestError;
        view.canStamp = count > 0 && !init.manifestError;
        return view;
    }

    // The report of a finished run ("qmrBatesDone"): a headline, detail lines
    // and whether it is an error.
    function reportView(report) {
        if (report.error) return { error: true, headline: report.error, lines: [] };
        const lines = [report.beginLabel === report.endLabel ? report.beginLabel : report.beginLabel + ' \u2013 ' + report.endLabel];
        if (report.skipped) lines.push(plural(report.skipped, 'document') + ' already stamped in this folder, skipped.');
        if (report.failed) lines.push(plural(report.failed, 'document') + ' could not be read or stamped.');
        lines.push('Copies, audit manifest and load file are in ' + report.outputDir + '.');
        const view = {
            error: false,
            headline: 'Stamped ' + plural(report.stamped, 'document') + ', ' + plural(report.pages, 'page') + '.',
            lines,
            outputDir: report.outputDir,
        };
        if (report.recordError) view.warning = report.recordError;
        return view;
    }

    // The progress bar's share and text.
    function progressView(text, done, total) {
        return { text: String(text), value: total > 0 ? Math.min(1, Math.max(0, done / total)) : 0 };
    }

    const api = { POSITIONS, label, settingsFrom, rangeText, surveyView, reportView, progressView };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrBatesCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
