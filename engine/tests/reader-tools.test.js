// The reader's Tools menu rows that carry the document's folder.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

test('organize names the folder of the shown document; sort asks for one', async () => {
    const { TOOL_ENTRIES, toolAddress, folderOf } = await import('../vendor/pdfjs/reader-tools.js');
    const byVerb = (verb) => TOOL_ENTRIES.find((e) => e.address === 'qeliz://' + verb);
    const context = { path: '/home/a b/In&box/x.pdf', page: 1 };
    assert.equal(byVerb('organize').label, 'Organize this folder\u2026');
    assert.equal(toolAddress(byVerb('organize'), context), 'qeliz://organize?dir=%2Fhome%2Fa%20b%2FIn%26box');
    assert.equal(byVerb('sort').label, 'Sort photos in a folder\u2026');
    assert.equal(toolAddress(byVerb('sort'), context), 'qeliz://sort');
    assert.deepEqual([folderOf('/x.pdf'), folderOf('x.pdf'), folderOf(undefined)], ['/', '', '']);
});

test('the Dropbox rows show for a document in the Dropbox only and name it', async () => {
    const { shownEntries, toolAddress } = await import('../vendor/pdfjs/reader-tools.js');
    const dropboxRows = (inside) => shownEntries(inside).filter((e) => e.dropboxOnly).map((e) => e.label);
    assert.deepEqual(dropboxRows(false), []);
    assert.deepEqual(dropboxRows(true), ['Copy Dropbox Link', 'Version History in Dropbox\u2026']);
    const [link, history] = shownEntries(true).filter((e) => e.dropboxOnly);
    const context = { path: '/home/a/Dropbox/Q&A "1".pdf', page: 2 };
    assert.equal(toolAddress(link, context), 'qeliz://dropboxlink?path=%2Fhome%2Fa%2FDropbox%2FQ%26A%20%221%22.pdf');
    assert.equal(toolAddress(history, context), 'qeliz://dropboxhistory?path=%2Fhome%2Fa%2FDropbox%2FQ%26A%20%221%22.pdf');
});

test('the file rows hand the document on by its own command, the whole path as one item', async () => {
    const { TOOL_ENTRIES, toolAddress } = await import('../vendor/pdfjs/reader-tools.js');
    const byId = (id) => TOOL_ENTRIES.find((e) => e.id === id);
    const context = { path: '/home/a b/Q&A #1.pdf', page: 3 };
    const path = '%2Fhome%2Fa%20b%2FQ%26A%20%231.pdf';
    for (const [id, address] of [
        ['opendefault', 'qeliz://opendefault?path=' + path],
        ['openmenu', 'qeliz://openmenu?path=' + path],
        ['reveal', 'qeliz://reveal?path=' + path],
        ['openanother', 'qeliz://openanother'],
        ['duplicatefile', 'qeliz://duplicatefile?path=' + path],
        ['copyfile', 'qeliz://copyfile?path=' + path],
        ['getinfo', 'qeliz://getinfo?path=' + path],
        ['compressfile', 'qeliz://compressfile?path=' + path],
        ['trashfile', 'qeliz://trashfile?path=' + path],
        ['resettoolbar', 'qeliz://resettoolbar'],
    ])
        assert.equal(toolAddress(byId(id), context), address, id);
});

test('resetting the toolbar closes the open sidebar panel through its toggle', async () => {
    const { resetToolbar } = await import('../vendor/pdfjs/reader-tools.js');
    const shown = new Set(['show-thumbs', 'other']);
    const doc = { body: { classList: { contains: (c) => shown.has(c), remove: (c) => shown.delete(c) } } };
    const toggled = [];
    resetToolbar(doc, (kind) => {
        toggled.push(kind);
        shown.delete('show-' + kind);
    });
    assert.deepEqual(toggled, ['thumbs']);
    assert.deepEqual([...shown], ['other']);
    shown.add('show-links');
    resetToolbar(doc);
    assert.deepEqual([...shown], ['other']);
});

test('the web site row opens the brand domain through the trusted-link command', async () => {
    const { webSiteEntry } = await import('../vendor/pdfjs/reader-tools.js');
    const entry = webSiteEntry('Quillmar', 'quillmar.example');
    assert.equal(entry.label, 'Quillmar on the Web');
    assert.ok(entry.address.startsWith('qeliz://openurl?'));
    assert.equal(new URL(entry.address).searchParams.get('url'), 'https://quillmar.example/');
    assert.equal(webSiteEntry('Quillmar', ''), null, 'no site told, no row');
    assert.equal(webSiteEntry('Quillmar', undefined), null);
});
