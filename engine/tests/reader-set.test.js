// The document-set switch's browser-free rules.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-set-core.js');

test('the switch shows only for a set of two or more, with the current way marked', () => {
    const cases = [
        { count: 0, mode: 'separately', visible: false },
        { count: 1, mode: 'separately', visible: false },
        { count: '3', mode: 'separately', visible: false }, // not a number from the application
        { count: 2, mode: 'separately', visible: true, current: 'separately' },
        { count: 3, mode: 'together', visible: true, current: 'together' },
        { count: 2, mode: 'Together', visible: true, current: 'separately' }, // exact text only
    ];
    for (const c of cases) {
        const state = rules.switchState(c.count, c.mode);
        assert.equal(state.visible, c.visible, JSON.stringify(c));
        if (!c.visible) continue;
        assert.equal(state.label, 'Set of ' + c.count + ' documents');
        assert.deepEqual(state.choices.filter((x) => x.current).map((x) => x.id), [c.current]);
    }
});

test('each choice sends the one mode the application accepts', () => {
    assert.equal(rules.switchAddress('together'), 'qeliz://multidoc?mode=together');
    assert.equal(rules.switchAddress('separately'), 'qeliz://multidoc?mode=separately');
    assert.equal(rules.switchAddress('anything'), 'qeliz://multidoc?mode=separately');
});
