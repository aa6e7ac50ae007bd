// The organize page's rules that need no browser: what it shows of the
// folder, of a plan and of the apply and undo answers, and the approved plan
// it hands the application. Loaded as a plain script by organize.html (it
// defines `QmrOrganizeCore`) and required by the unit tests.
(function (root) {
    'use strict';

    function plural(n, word) {
        return n + ' ' + word + (n === 1 ? '' : 's');
    }

    // The folder as the application describes it ("qmrOrgInit").
    function initView(init) {
        const files = Array.isArray(init.files) ? init.files.filter((f) => typeof f === 'string') : [];
        if (init.err) return { folder: init.folder || '', name: init.name || '', problem: String(init.err), files: [], summary: '', canPlan: false };
        return {
            folder: init.folder || '',
            name: init.name || '',
            problem: '',
            files,
            summary: files.length ? plural(files.length, 'document') + ' in this folder.' : 'No documents in this folder.',
            canPlan: files.length > 0,
        };
    }

    // A plan run's answer ("qmrOrgPlan"): the moves to preview, or the error.
    function planView(answer) {
        if (!answer || typeof answer !== 'object') return { error: 'The organizer gave no plan. Nothing was changed.' };
        if (answer.error) return { error: String(answer.error) };
        const plan = answer.plan;
        if (!plan || typeof plan.folder !== 'string' || !Array.isArray(plan.moves))
            return { error: 'The organizer gave no plan. Nothing was changed.' };
        const moves = plan.moves.filter((m) => m && typeof m.from === 'string' && typeof m.to === 'string');
        const files = Number(answer.files) || 0;
        const summary = moves.length
            ? plural(moves.length, 'document') + ' of ' + files + ' would move or be renamed.' + (answer.model ? ' Folder names suggested by the model on this computer.' : '')
            : 'Everything is already in order. There is nothing to change.';
        return { error: '', folder: plan.folder, moves, summary };
    }

    // The plan the person approved: the checked moves, as JSON text for
    // `window.__qmrOrgApprove`.
    function approvedPlan(folder, moves, checked) {
        const kept = moves.filter((_, i) => checked[i]).map((m) => ({ from: m.from, to: m.to }));
        return { text: JSON.stringify({ folder, moves: kept }), count: kept.length };
    }

    // The apply answer ("qmrOrgApplied").
    function appliedView(answer) {
        if (!answer || answer.error || !answer.ok) return { error: String((answer && answer.error) || 'The folder could not be organized. Nothing was changed.') };
        return { error: '', headline: 'Moved ' + plural(Number(answer.moved) || 0, 'file') + '.', manifest: String(answer.manifest || '') };
    }

    // The undo answer ("qmrOrgUndone").
    function undoneView(answer) {
        if (!answer || answer.error || !answer.ok) return { error: String((answer && answer.error) || 'The change could not be undone.') };
        return { error: '', headline: 'Put back ' + plural(Number(answer.restored) || 0, 'file') + '. The folder is as it was.' };
    }

    // The progress bar's share and text; 0 of 0 shows the text alone.
    function progressView(line, done, total) {
        return { text: String(line), value: total > 0 ? Math.min(1, Math.max(0, done / total)) : 0 };
    }

    const api = { initView, planView, approvedPlan, appliedView, undoneView, progressView };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrOrganizeCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
