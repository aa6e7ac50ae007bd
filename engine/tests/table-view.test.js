// The grid and office views' models of what the application hands them.
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/table-view-core.js');

test('column names run A…Z, AA…', () => {
    assert.deepEqual([0, 25, 26, 27, 701, 702].map(core.columnName), ['A', 'Z', 'AA', 'AB', 'ZZ', 'AAA']);
});

test('grid rows are squared to the widest and the cap is told', () => {
    const m = core.gridModel({ name: 't.csv', rows: [['a'], ['b', 'c', 'd'], 'junk'], total_rows: 9000, truncated: true, encoding: 'latin-1' });
    assert.deepEqual(m.columns, ['A', 'B', 'C']);
    assert.deepEqual(m.rows, [['a', '', ''], ['b', 'c', 'd']]);
    assert.equal(m.summary, '9,000 rows · 3 columns');
    assert.deepEqual(m.notes, ['Showing the first 2 rows of 9,000.', 'The file is not UTF-8; it was read as Latin-1.']);
});

test('grid errors and empty tables', () => {
    for (const bad of [null, [], 'text', 7]) assert.equal(core.gridModel(bad).error, 'This file could not be read.');
    assert.equal(core.gridModel({ error: 'This file could not be read.' }).error, 'This file could not be read.');
    assert.equal(core.gridModel({ rows: [] }).summary, 'The table is empty.');
});

test('office models and what they report back', () => {
    const cases = [
        [{ kind: 'docx', paragraphs: ['One', 'Two'] }, 'qeliz://officeready?ok=1&kind=docx&detail=2%20paragraphs'],
        [{ kind: 'xls', sheets: [{ name: 'A', rows: [['1']] }, { rows: [] }] }, 'qeliz://officeready?ok=1&kind=xls&detail=2%20sheets'],
        [{ error: 'not a Word document' }, 'qeliz://officeready?ok=0&err=not%20a%20Word%20document'],
        [{ kind: 'pptx' }, 'qeliz://officeready?ok=0&err=unknown%20kind'],
        [null, 'qeliz://officeready?ok=0&err=no%20data'],
    ];
    for (const [data, url] of cases) assert.equal(core.officeReadyURL(core.officeModel(data)), url);
    const sheets = core.officeModel({ kind: 'xlsx', sheets: [{ rows: [['a', 'b'], ['c']] }] }).sheets;
    assert.equal(sheets[0].name, 'Sheet 1');
    assert.deepEqual(sheets[0].rows, [['a', 'b'], ['c', '']]);
});
