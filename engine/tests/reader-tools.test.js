// The reader's Tools menu rows that carry the document's folder.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

test('organize names the folder of the shown document; sort asks for one', async () => {
    const { TOOL_ENTRIES, toolAddress, folderOf } = await import('../vendor/pdfjs/reader-tools.js');
    const byVerb = (verb) => TOOL_ENTRIES.find((e) => e.verb === verb);
    const context = { path: '/home/a b/In&box/x.pdf', page: 1 };
    assert.equal(byVerb('organize').label, 'Organize this folder\u2026');
    assert.equal(toolAddress(byVerb('organize'), context), 'qeliz://organize?dir=%2Fhome%2Fa%20b%2FIn%26box');
    assert.equal(byVerb('sort').label, 'Sort photos in a folder\u2026');
    assert.equal(toolAddress(byVerb('sort'), context), 'qeliz://sort');
    assert.deepEqual([folderOf('/x.pdf'), folderOf('x.pdf'), folderOf(undefined)], ['/', '', '']);
});
