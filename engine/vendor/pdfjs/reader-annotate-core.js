// The rules of the reader's annotation tools that need no browser: the
// names the saved files are offered under, the command addresses, and the
// quiet keeping of the working annotations (one save after the edits pause,
// only when they changed since the last one, or at once when the page goes).
// Loaded as a plain script by reader.html (it defines `QmrAnnotateCore`) and
// required by the unit tests.
(function (root) {
    'use strict';

    // The document's file name without its folder and last extension; ""
    // for none.
    function stemOf(path) {
        const name = String(path || '').split('/').pop();
        const dot = name.lastIndexOf('.');
        return dot > 0 ? name.slice(0, dot) : name;
    }

    // "Report (annotated).pdf"; "Document (annotated).pdf" without a name.
    function copyName(path) {
        return (stemOf(path) || 'Document') + ' (annotated).pdf';
    }

    // Each address starts with its literal verb, so a scan of the page finds it.
    function saveCopyAddress(path) {
        return 'qeliz://saveannot?name=' + encodeURIComponent(copyName(path));
    }
    function exportNotesAddress(path) {
        return 'qeliz://exportannots?name=' + encodeURIComponent(stemOf(path) || 'Document');
    }
    const AUTOSAVE_ADDRESS = 'qeliz://autosaveannot';

    // Calls `save()` once the edits paused for `delay` ms; `stateOf()` names
    // the annotations' state, and a state already saved is not saved again.
    // `save()` returns a promise of whether it kept the state. `timers`
    // stands in for setTimeout/clearTimeout in tests.
    function createAutosave({ delay, stateOf, save, timers }) {
        const t = timers || { set: (f, ms) => setTimeout(f, ms), clear: (id) => clearTimeout(id) };
        let timer = null;
        let saved = stateOf();
        let current = null; // the save under way
        let again = false;
        function stopTimer() {
            if (timer !== null) t.clear(timer);
            timer = null;
        }
        function run() {
            timer = null;
            if (current) {
                again = true;
                return Promise.resolve();
            }
            const state = stateOf();
            if (state === saved) return Promise.resolve();
            current = (async () => {
                try {
                    if (await save()) saved = state;
                } catch (e) {
                    // The next edit tries again.
                }
                current = null;
                if (again) {
                    again = false;
                    changed();
                }
            })();
            return current;
        }
        function changed() {
            stopTimer();
            timer = t.set(run, delay);
        }
        // Whether the annotations changed since they were last kept.
        function pending() {
            return stateOf() !== saved;
        }
        // Whether a save waits for the pause or is under way.
        function due() {
            return timer !== null || current !== null;
        }
        // The window or the application is going: the state not kept yet,
        // built by `build()` at once instead of after the pause (a save
        // under way is waited for first). Answers its bytes, or '' when it
        // was kept already or could not be built; what it answers counts as
        // kept.
        async function take(build) {
            stopTimer();
            while (current) await current;
            stopTimer();
            const state = stateOf();
            if (state === saved) return '';
            const bytes = await build();
            if (!bytes) return '';
            saved = state;
            return bytes;
        }
        return { changed, flush: run, pending, due, take };
    }

    const api = { stemOf, copyName, saveCopyAddress, exportNotesAddress, AUTOSAVE_ADDRESS, createAutosave };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrAnnotateCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
