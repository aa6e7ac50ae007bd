// The annotation tools' rules that need no browser: offered names, command
// addresses and the quiet keeping of the working annotations.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../vendor/pdfjs/reader-annotate-core.js');

test('the copy and the notes are offered under the document name, whatever its characters', () => {
    const cases = [
        ['/home/u/Tax & Forms/#1 50%+.pdf', '#1 50%+ (annotated).pdf', '#1 50%+'],
        ['/docs/archive.tar.pdf', 'archive.tar (annotated).pdf', 'archive.tar'],
        ['/docs/.hidden', '.hidden (annotated).pdf', '.hidden'],
        ['', 'Document (annotated).pdf', 'Document'],
        [null, 'Document (annotated).pdf', 'Document'],
    ];
    for (const [path, copy, notes] of cases) {
        const save = new URL(rules.saveCopyAddress(path));
        assert.equal(save.protocol + save.host, 'qeliz:saveannot', String(path));
        assert.equal(save.searchParams.get('name'), copy, String(path));
        const exp = new URL(rules.exportNotesAddress(path));
        assert.equal(exp.host, 'exportannots');
        assert.equal(exp.searchParams.get('name'), notes, String(path));
    }
    assert.equal(rules.AUTOSAVE_ADDRESS, 'qeliz://autosaveannot');
});

// Timers run by hand.
function manualTimers() {
    let next = 1;
    const pending = new Map();
    return {
        set: (f, ms) => {
            pending.set(next, f);
            return next++;
        },
        clear: (id) => pending.delete(id),
        async fire() {
            const due = [...pending.values()];
            pending.clear();
            for (const f of due) await f();
        },
        get count() {
            return pending.size;
        },
    };
}

test('edits are kept once after they pause, and an unchanged state is not kept again', async () => {
    const timers = manualTimers();
    let state = '';
    const saved = [];
    const autosave = rules.createAutosave({
        delay: 800,
        stateOf: () => state,
        save: async () => {
            saved.push(state);
            return true;
        },
        timers,
    });
    // Nothing drawn yet: a click is no edit.
    autosave.changed();
    await timers.fire();
    assert.deepEqual(saved, []);

    state = 'a';
    autosave.changed();
    autosave.changed();
    autosave.changed();
    assert.equal(timers.count, 1, 'one pending save for a burst of edits');
    assert.equal(autosave.pending(), true, 'not kept yet: a reload would lose it');
    await timers.fire();
    assert.deepEqual(saved, ['a']);
    assert.equal(autosave.pending(), false);

    autosave.changed();
    await timers.fire();
    assert.deepEqual(saved, ['a'], 'the same annotations are not written twice');

    // Every annotation removed again: that state is kept too.
    state = '';
    autosave.changed();
    await timers.fire();
    assert.deepEqual(saved, ['a', '']);
});

test('a save that failed is tried again at the next edit; an edit during a save is kept after it', async () => {
    const timers = manualTimers();
    let state = 'a';
    let answer = false;
    let release = null;
    const saved = [];
    const autosave = rules.createAutosave({
        delay: 800,
        stateOf: () => state,
        save: () => {
            saved.push(state);
            if (release === 'hold') return new Promise((resolve) => (release = resolve));
            return Promise.resolve(answer);
        },
        timers,
    });
    state = 'b';
    autosave.changed();
    await timers.fire();
    assert.deepEqual(saved, ['b']);
    answer = true;
    autosave.changed();
    await timers.fire();
    assert.deepEqual(saved, ['b', 'b'], 'not kept the first time, so tried again');

    state = 'c';
    release = 'hold';
    autosave.changed();
    const running = timers.fire();
    state = 'd';
    autosave.changed();
    await timers.fire(); // arrives while "c" is being saved
    release(true);
    await running;
    await timers.fire();
    assert.deepEqual(saved, ['b', 'b', 'c', 'd']);
});

test('closing takes the annotations not kept yet at once, after a save under way', async () => {
    const timers = manualTimers();
    let state = '';
    let release = null;
    const events = [];
    const autosave = rules.createAutosave({
        delay: 800,
        stateOf: () => state,
        save: () => {
            events.push('save ' + state);
            return new Promise((resolve) => (release = resolve));
        },
        timers,
    });
    const build = async () => {
        events.push('build ' + state);
        return state === 'broken' ? '' : 'bytes of ' + state;
    };

    // Nothing drawn: nothing is due and nothing is built.
    assert.equal(autosave.due(), false);
    assert.equal(await autosave.take(build), '');
    assert.deepEqual(events, []);

    // Drawn just now: taken at once, and the pause that was coming saves nothing.
    state = 'a';
    autosave.changed();
    assert.equal(autosave.due(), true);
    assert.equal(await autosave.take(build), 'bytes of a');
    assert.equal(timers.count, 0);
    assert.equal(autosave.due(), false);
    assert.equal(autosave.pending(), false);
    await timers.fire();
    assert.deepEqual(events, ['build a']);

    // A save under way is waited for; only the edit after it is built.
    state = 'b';
    autosave.changed();
    const saving = timers.fire();
    state = 'c';
    autosave.changed();
    assert.equal(autosave.due(), true);
    const taken = autosave.take(build);
    await Promise.resolve();
    assert.deepEqual(events, ['build a', 'save b'], 'nothing is built while the save runs');
    release(true);
    await saving;
    assert.equal(await taken, 'bytes of c');
    assert.deepEqual(events, ['build a', 'save b', 'build c']);
    await timers.fire();
    assert.deepEqual(events, ['build a', 'save b', 'build c'], 'and nothing is saved after it');

    // What could not be built stays waiting for the next edit.
    state = 'broken';
    autosave.changed();
    assert.equal(await autosave.take(build), '');
    assert.equal(autosave.pending(), true);
});
