// The Bates page's browser-free rules: labels, the settings it hands the
// application, the range a run uses, and what it shows of the survey and the
// report.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const bates = require('../vendor/pdfjs/bates-core.js');

test('labels pad to the digits asked for and never cut a longer number', () => {
    const cases = [
        ['ABC', 6, 1, 'ABC000001'],
        ['ABC', 6, 1234567, 'ABC1234567'],
        ['P', 0, 7, 'P7'],
        ['P', -1, 7, 'P7'],
        ['', 3, 42, '042'],
    ];
    for (const [prefix, pad, n, want] of cases) assert.equal(bates.label(prefix, pad, n), want, `${prefix} ${pad} ${n}`);
});

test('settings carry what the fields say; a number that does not read is left to the application', () => {
    assert.deepEqual(
        bates.settingsFrom({ prefix: '  SMITH ', start: '301', pad: '8', position: 'topLeft', fontSize: '10.5', nameByBates: false }),
        { prefix: 'SMITH', start: 301, pad: 8, position: 'topLeft', fontSize: 10.5, nameByBates: false }
    );
    assert.deepEqual(bates.settingsFrom({ prefix: 'A', start: '', pad: '1e3', position: 'middle', fontSize: 'x', nameByBates: true }), {
        prefix: 'A',
        nameByBates: true,
    });
});

test('the range used runs over every page from the start', () => {
    assert.equal(bates.rangeText('SMITH', 6, 301, 12), 'SMITH000301 \u2013 SMITH000312');
    assert.equal(bates.rangeText('SMITH', 6, 5, 1), 'SMITH000005');
    assert.equal(bates.rangeText('SMITH', 6, 5, 0), '');
});

test('the survey shows counts and the suggested start, and refuses a folder it cannot stamp', () => {
    const fresh = bates.surveyView({ folder: '/p/Prod', name: 'Prod', count: 1, pages: 3, ver: '' });
    assert.equal(fresh.summary, '1 document \u00b7 3 pages');
    assert.equal(fresh.start, 1);
    assert.equal(fresh.canStamp, true);
    assert.equal(fresh.existing, undefined);

    const later = bates.surveyView({ folder: '/p', name: 'p', count: 2, pages: 1, existingMax: 300, suggestedStart: 301, prefix: 'SMITH' });
    assert.equal(later.summary, '2 documents \u00b7 1 page');
    assert.equal(later.start, 301);
    assert.equal(later.prefix, 'SMITH');
    assert.match(later.existing, /300/);

    const damaged = bates.surveyView({ folder: '/p', count: 2, pages: 2, manifestError: 'The audit manifest could not be read.' });
    assert.equal(damaged.canStamp, false);
    assert.equal(damaged.problem, 'The audit manifest could not be read.');

    const empty = bates.surveyView({ folder: '/p', count: 0, pages: 0 });
    assert.equal(empty.canStamp, false);
    const missing = bates.surveyView({ folder: '/gone', ver: '', err: 'That folder could not be opened.' });
    assert.deepEqual([missing.canStamp, missing.problem], [false, 'That folder could not be opened.']);
});

test('the report tells counts, skips, failures and a record that could not be written', () => {
    const view = bates.reportView({
        stamped: 2, pages: 5, skipped: 1, failed: 1, beginLabel: 'A000001', endLabel: 'A000005',
        outputDir: '/p/Bates-Stamped', manifest: '/p/Bates-Stamped/m.json', csv: '/p/Bates-Stamped/l.csv',
        recordError: 'The load file could not be written.',
    });
    assert.equal(view.headline, 'Stamped 2 documents, 5 pages.');
    assert.deepEqual(view.lines, [
        'A000001 \u2013 A000005',
        '1 document already stamped in this folder, skipped.',
        '1 document could not be read or stamped.',
        'Copies, audit manifest and load file are in /p/Bates-Stamped.',
    ]);
    assert.equal(view.warning, 'The load file could not be written.');
    assert.deepEqual(bates.reportView({ error: 'Every document was already stamped in this folder.' }), {
        error: true, headline: 'Every document was already stamped in this folder.', lines: [],
    });
    assert.deepEqual(bates.progressView('Stamping "a".pdf\u2026', 3, 4), { text: 'Stamping "a".pdf\u2026', value: 0.75 });
});
