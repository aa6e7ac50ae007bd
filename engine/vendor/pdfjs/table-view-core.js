// What the grid view and the office view show, worked out from the data the
// application hands them; no DOM here, so node tests load it as it is.
(function (root) {
    'use strict';

    // Column names as a spreadsheet shows them: A … Z, AA, AB, …
    function columnName(index) {
        let name = '';
        for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26))
            name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
        return name;
    }

    // Rows as lists of texts, all as wide as the widest.
    function squareRows(rows) {
        const list = Array.isArray(rows) ? rows.filter(Array.isArray) : [];
        const width = list.reduce((w, r) => Math.max(w, r.length), 0);
        return {
            width,
            rows: list.map((r) => Array.from({ length: width }, (_, i) => (r[i] == null ? '' : String(r[i])))),
        };
    }

    function plural(n, one, many) {
        return n.toLocaleString('en-US') + ' ' + (n === 1 ? one : many);
    }

    // The grid page's model of the engine's table answer (or its error object).
    function gridModel(data) {
        if (!data || typeof data !== 'object' || Array.isArray(data))
            return { error: 'This file could not be read.' };
        if (typeof data.error === 'string') return { error: data.error };
        const { width, rows } = squareRows(data.rows);
        const total = Number.isInteger(data.total_rows) ? data.total_rows : rows.length;
        const notes = [];
        if (data.truncated && total > rows.length)
            notes.push('Showing the first ' + plural(rows.length, 'row', 'rows') + ' of ' + total.toLocaleString('en-US') + '.');
        if (data.encoding === 'latin-1') notes.push('The file is not UTF-8; it was read as Latin-1.');
        return {
            name: typeof data.name === 'string' ? data.name : '',
            columns: Array.from({ length: width }, (_, i) => columnName(i)),
            rows,
            summary: rows.length ? plural(total, 'row', 'rows') + ' · ' + plural(width, 'column', 'columns') : 'The table is empty.',
            notes,
        };
    }

    // The office page's model of the application's document JSON, and the
    // "officeready" items that report how it went.
    function officeModel(data) {
        if (!data || typeof data !== 'object' || Array.isArray(data))
            return { error: 'The document could not be read.', ready: { ok: '0', err: 'no data' } };
        if (typeof data.error === 'string')
            return { error: 'The document could not be read: ' + data.error + '.', ready: { ok: '0', err: data.error } };
        if (data.kind === 'docx') {
            const paragraphs = (Array.isArray(data.paragraphs) ? data.paragraphs : []).map(String);
            return {
                kind: 'docx',
                paragraphs,
                ready: { ok: '1', kind: 'docx', detail: plural(paragraphs.length, 'paragraph', 'paragraphs') },
            };
        }
        if (data.kind === 'xlsx' || data.kind === 'xls') {
            const sheets = (Array.isArray(data.sheets) ? data.sheets : []).map((s, i) => {
                const { width, rows } = squareRows(s && s.rows);
                return {
                    name: s && typeof s.name === 'string' && s.name ? s.name : 'Sheet ' + (i + 1),
                    columns: Array.from({ length: width }, (_, c) => columnName(c)),
                    rows,
                    truncated: !!(s && s.truncated),
                };
            });
            return {
                kind: data.kind,
                sheets,
                ready: { ok: '1', kind: data.kind, detail: plural(sheets.length, 'sheet', 'sheets') },
            };
        }
        return { error: 'This kind of document is not shown here.', ready: { ok: '0', err: 'unknown kind' } };
    }

    // The "qeliz://officeready" address of a model.
    // (Spaces as %20: the application does not read "+" as a space.)
    function officeReadyURL(model) {
        const items = Object.entries(model.ready).filter(([, v]) => v !== undefined);
        return 'qeliz://officeready?' + items.map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
    }

    const api = { columnName, squareRows, gridModel, officeModel, officeReadyURL };
    if (typeof module === 'object' && module.exports) module.exports = api;
    else root.QmrTableView = api;
})(typeof window !== 'undefined' ? window : globalThis);
