// The Contents sidebar's rules: commands, the outline answer and a
// suggested table of contents as rows.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-contents-core.js');

test('commands carry their verb literally and the form link encoded', () => {
    assert.equal(rules.commands.outline(), 'qeliz://outline');
    assert.equal(rules.commands.suggest(), 'qeliz://aitoc');
    const link = rules.commands.formLink({ url: 'https://example.com/a b?x=1&y=2', page: 3, name: 'site & co', rect: [100, 500.5, 200, 520] });
    assert.ok(link.startsWith('qeliz://formlink?url='));
    const query = new URL(link).searchParams;
    assert.equal(query.get('url'), 'https://example.com/a b?x=1&y=2');
    assert.equal(query.get('page'), '3');
    assert.equal(query.get('name'), 'site & co');
    assert.equal(query.get('rect'), '100,500.5,200,520');
});

test('the outline answer becomes rows, or the offer to suggest contents', () => {
    const own = rules.outlineView({
        ok: true,
        hasOutline: true,
        pageCount: 4,
        items: [
            { title: 'Part', page: 1, level: 0 },
            { title: '', page: -1, level: 1 },
            { title: 'Beyond', page: 9, level: 12 },
            null,
        ],
    });
    assert.deepEqual(own.rows, [
        { title: 'Part', page: 1, level: 0 },
        { title: '(untitled)', page: null, level: 1 },
        { title: 'Beyond', page: null, level: 6 },
    ]);
    assert.equal(own.offer, false);
    const none = rules.outlineView({ ok: true, hasOutline: false, items: [] });
    assert.deepEqual([none.rows, none.offer, none.message], [[], true, rules.EMPTY]);
    assert.equal(rules.outlineView({ ok: false }).offer, false);
});

test('a suggestion shows its rows, its error with a new offer, or that nothing was found', () => {
    const found = rules.suggestionView({ items: [{ title: 'Intro', page: 1, level: 0 }], pageCount: 3, tier: 'foundation' });
    assert.deepEqual(found.rows, [{ title: 'Intro', page: 1, level: 0 }]);
    assert.match(found.message, /local model/);
    const failed = rules.suggestionView({ error: 'The local model is not running.' });
    assert.deepEqual([failed.message, failed.offer], ['The local model is not running.', true]);
    assert.equal(rules.suggestionView({ items: [] }).rows.length, 0);
});
