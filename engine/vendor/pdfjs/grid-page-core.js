// The rules of a folder page's grid, apart from the page: the thumbnail width
// and its bounds, the sort orders, quarter turns of a picture and the fit of a
// turned picture in its box, and the steps of the slideshow. Inlined into
// folder pages and required by the unit tests.
(function (root) {
    'use strict';

    const WIDTH = Object.freeze({ min: 120, max: 380, standard: 180 });
    // How long the slideshow shows each item before the next, in seconds.
    const SLIDE_SECONDS = 4;
    const SORTS = ['name', 'date', 'size', 'type'];

    // A width in pixels from what the menu or the slider gives (a number or
    // its text): the standard width for anything unreadable, else rounded and
    // kept within the bounds.
    function width(value) {
        const n = typeof value === 'number' ? value : parseFloat(String(value));
        if (!Number.isFinite(n)) return WIDTH.standard;
        return Math.min(WIDTH.max, Math.max(WIDTH.min, Math.round(n)));
    }

    // The sort a key names; "name" for any other key.
    function sortKey(key) {
        return SORTS.indexOf(key) >= 0 ? key : 'name';
    }

    const collator = typeof Intl !== 'undefined'
        ? new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }) : null;
    function byName(a, b) {
        const x = String(a.name || ''), y = String(b.name || '');
        const c = collator ? collator.compare(x, y) : (x < y ? -1 : x > y ? 1 : 0);
        return c || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
    }
    const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

    // The comparison for a sort over items {name, path, date (seconds), size
    // (bytes), kind (extension)}: names as a person reads them ("2" before
    // "10", case aside); the newest and the largest first; kinds in
    // alphabetical order. Ties go by name, so the order is always the same.
    function comparator(key) {
        switch (sortKey(key)) {
        case 'date': return (a, b) => num(b.date) - num(a.date) || byName(a, b);
        case 'size': return (a, b) => num(b.size) - num(a.size) || byName(a, b);
        case 'type': return (a, b) => {
            const x = String(a.kind || ''), y = String(b.kind || '');
            return (x < y ? -1 : x > y ? 1 : 0) || byName(a, b);
        };
        default: return byName;
        }
    }

    // The items in the order of the sort, as a new list.
    function sorted(items, key) {
        return items.slice().sort(comparator(key));
    }

    // An angle after a turn by `by` degrees, within 0 to 359; quarter turns only.
    function turn(angle, by) {
        const quarters = Math.round((num(angle) + num(by)) / 90);
        return ((quarters % 4) + 4) % 4 * 90;
    }

    // The scale that keeps a picture of w × h, turned by `angle`, inside a box
    // of boxW × boxH: a quarter turn swaps its sides; never enlarged.
    function fitScale(angle, boxW, boxH, w, h) {
        if (!(w > 0 && h > 0) || turn(angle, 0) % 180 === 0) return 1;
        return Math.min(1, boxW / h, boxH / w);
    }

    // The slide `by` steps from `index` among `count`, going round.
    function step(index, by, count) {
        if (!(count > 0)) return -1;
        return (((index + by) % count) + count) % count;
    }

    // "3 of 12".
    function position(index, count) {
        return (index + 1) + ' of ' + count;
    }

    const api = { WIDTH, SLIDE_SECONDS, width, sortKey, comparator, sorted, turn, fitScale, step, position };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrGridCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
