// Sign runs as pages see them: the command that starts a run over chosen
// documents ("qeliz://signrun?paths=[…]"), the run's place the reader is
// given in its address (run=2/5, runname, samecopies, replay) and what the
// reader's run bar shows for it, with the commands of its two steps. Loaded
// as a plain script by the reader (it defines `QmrSignRunCore`), inlined into
// folder pages, and required by the unit tests.
(function (root) {
    'use strict';

    // Documents the reader signs; the application keeps only these in a run.
    const SIGNABLE = ['pdf', 'ppt', 'pptx', 'key', 'doc', 'docx', 'rtf', 'odp', 'odt', 'pages', 'txt', 'md'];
    const NEXT = 'qeliz://signrunnext';
    const PREV = 'qeliz://signrunprev';

    function extension(path) {
        const name = String(path || '').replace(/\/+$/, '').split('/').pop();
        const dot = name.lastIndexOf('.');
        return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
    }

    // The chosen paths a run would take, in their order.
    function signable(paths) {
        return (paths || []).filter((p) => SIGNABLE.includes(extension(p)));
    }

    function runAddress(paths) {
        return 'qeliz://signrun?paths=' + encodeURIComponent(JSON.stringify(paths || []));
    }

    // {index (0-based), total, name, same, replay} from the reader's query,
    // or null when the page is not part of a run.
    function runContext(search) {
        const q = new URLSearchParams(search || '');
        const m = /^(\d+)\/(\d+)$/.exec(q.get('run') || '');
        if (!m) return null;
        const at = Number(m[1]);
        const total = Number(m[2]);
        if (!(total >= 2 && at >= 1 && at <= total)) return null;
        const same = Number(q.get('samecopies'));
        return {
            index: at - 1,
            total,
            name: q.get('runname') || '',
            same: Number.isInteger(same) && same > 0 ? same : 0,
            replay: q.get('replay') === '1',
        };
    }

    // What the run bar shows: hidden outside a run; otherwise "2 of 5", a
    // longer title, and which of its steps lead anywhere.
    function barState(context) {
        if (!context) return { visible: false };
        const c = context;
        let title = 'Signing ' + (c.name || 'this document') + ': document ' + (c.index + 1) + ' of ' + c.total;
        if (c.same > 0) title += ' (' + c.same + (c.same === 1 ? ' later document is a copy' : ' later documents are copies') + ' of this form)';
        return {
            visible: true,
            label: c.index + 1 + ' of ' + c.total,
            title,
            canPrev: c.index > 0 && !c.replay,
            canNext: c.index < c.total - 1 && !c.replay,
        };
    }

    const api = { SIGNABLE, NEXT, PREV, signable, runAddress, runContext, barState };
    if (typeof module === 'object' && module.exports) module.exports = api;
    else root.QmrSignRunCore = api;
})(typeof self !== 'undefined' ? self : this);
