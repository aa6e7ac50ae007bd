// The folder pages' file actions without a browser: the commands they send
// and what a result object changes in the list.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const core = require('../vendor/pdfjs/file-actions-core.js');

test('commands carry paths and names intact, whatever they hold', () => {
    const paths = ['/home/u/A&B #1 +x%.pdf', '/d/été "q".PDF'];
    const items = (url) => Object.fromEntries(new URL(url).searchParams);
    assert.deepEqual(JSON.parse(items(core.moveToAddress(paths)).paths), paths);
    assert.deepEqual(JSON.parse(items(core.trashAddress(paths)).paths), paths);
    const folder = items(core.newFolderAddress('/d/a&b=c', paths));
    assert.equal(folder.parent, '/d/a&b=c');
    assert.deepEqual(JSON.parse(folder.paths), paths);
    const rename = items(core.renameAddress(paths[0], 'x&y=z #2.pdf'));
    assert.equal(rename.path, paths[0]);
    assert.equal(rename.name, 'x&y=z #2.pdf');
    assert.ok(core.trashAddress([]).startsWith('qeliz://trash?paths='));
    const into = items(core.moveIntoAddress('/d/a&b=c', paths));
    assert.equal(into.dest, '/d/a&b=c');
    assert.deepEqual(JSON.parse(into.paths), paths);
    assert.equal(items(core.openDefaultAddress(paths[0])).path, paths[0]);
    assert.equal(items(core.revealAddress(paths[1])).path, paths[1]);
});

test('a listed item moves into the page folder or a folder below it only', () => {
    const listed = ['/r/a.pdf', '/r/x/y/b.pdf', '/r/x/c.pdf', '/rr/d.pdf', '/elsewhere/e.pdf'];
    assert.deepEqual(core.moveTargets('/r/', listed), ['/r', '/r/x', '/r/x/y']);
    assert.deepEqual(core.moveTargets('', listed), []);
});

test('results say what left the list and what failed', () => {
    const cases = [
        [{ op: 'move', moved: [{ from: '/a/x', to: '/b/x' }], failed: [], dest: '/b', folder: '' },
            { gone: ['/a/x'], renamed: [], text: 'Moved 1 item to “b”', bad: false }],
        [{ op: 'move', moved: [{ from: '/a/x', to: '/a/N/x' }, { from: '/a/y', to: '/a/N/y' }], failed: ['/a/z'], dest: '/a/N', folder: 'N' },
            { gone: ['/a/x', '/a/y'], renamed: [], text: 'Moved 2 items to “N”. 1 item could not be moved', bad: true }],
        [{ op: 'trash', trashed: [], failed: [] }, { gone: [], renamed: [], text: '', bad: false }],
        [{ op: 'trash', trashed: ['/a/x'], failed: ['/a/y'] },
            { gone: ['/a/x'], renamed: [], text: 'Moved 1 item to the Trash. 1 item could not be moved to the Trash', bad: true }],
        [{ op: 'rename', renamed: { '/a/x.pdf': '/a/y 2.pdf' } },
            { gone: [], renamed: [{ from: '/a/x.pdf', to: '/a/y 2.pdf' }], text: 'Renamed to “y 2.pdf”', bad: false }],
        [{ op: 'rename', failed: ['/a/x.pdf'] }, { gone: [], renamed: [], text: '1 item could not be renamed', bad: true }],
        [{ op: 'newfolder', dest: '/a/untitled folder', folder: 'untitled folder' },
            { gone: [], renamed: [], text: 'Made the folder “untitled folder”', bad: false }],
        [null, { gone: [], renamed: [], text: '', bad: false }],
    ];
    for (const [result, expected] of cases) assert.deepEqual(core.outcome(result), expected, JSON.stringify(result));
});
