// The timeline page's rules that need no browser: the pair keys of
// neighbouring drafts and how a redline reads. Loaded as a plain script by
// drafttimeline.html (it defines `QmrTimelineCore`) and required by the tests.
(function (root) {
    'use strict';

    // The pair keys of neighbours in `order` ("2>0" for draft 2 then draft 0).
    function neighbourKeys(order) {
        const keys = [];
        for (let i = 0; i + 1 < order.length; i++) keys.push(order[i] + '>' + order[i + 1]);
        return keys;
    }

    // A redline as the page shows it: a line of totals and the changes, each
    // with its removed and added words (either may be empty, not both).
    function describeRedline(diff) {
        const added = Number(diff && diff.added) || 0;
        const removed = Number(diff && diff.removed) || 0;
        const similarity = diff && typeof diff.similarity === 'number' ? diff.similarity : NaN;
        let stats = '+' + added + ' words, \u2212' + removed + ' words';
        if (Number.isFinite(similarity)) stats += ', ' + Math.round(similarity * 100) + '% alike';
        const changes = (Array.isArray(diff && diff.changes) ? diff.changes : [])
            .map((c) => ({ removed: String((c && c.a) || ''), added: String((c && c.b) || '') }))
            .filter((c) => c.removed || c.added);
        return { stats, changes };
    }

    const api = { neighbourKeys, describeRedline };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrTimelineCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
