// Where a page key takes the document view: Home, End, Page Up, Page Down,
// Space (Shift+Space back) and the up and down arrows. The reader scrolls the
// view itself when the key would otherwise reach no scrollable element (the
// focused page part was redrawn away, or a status-bar button holds the
// focus). Loaded as a plain script by reader.html (it defines
// `QmrKeysCore`) and required by the unit tests.
(function (root) {
    'use strict';

    // One arrow press, in CSS pixels: about a line of text.
    const LINE_STEP = 40;

    // Keys a status-bar button leaves to the view; the arrows and Space it
    // keeps (menus open with them, Space presses the button).
    const FROM_BUTTONS = ['Home', 'End', 'PageUp', 'PageDown'];
    const FROM_NOWHERE = FROM_BUTTONS.concat(['ArrowUp', 'ArrowDown', ' ']);

    // Whether `ev` is a page key for a focus of the given kind ("none": no
    // element of the page holds it; "button": a status-bar button does).
    function isPageKey(ev, focus) {
        if (!ev || ev.ctrlKey || ev.altKey || ev.metaKey) return false;
        if (focus === 'none') return FROM_NOWHERE.includes(ev.key) && (ev.key === ' ' || !ev.shiftKey);
        if (focus === 'button') return FROM_BUTTONS.includes(ev.key) && !ev.shiftKey;
        return false;
    }

    // The scroll position the key asks for: `view` gives the view's `top`,
    // its visible `height` and the `scrollHeight` of what it holds. A page
    // step leaves a strip of the previous screen in view.
    function scrollTarget(key, shift, view) {
        const height = Math.max(0, Number(view && view.height) || 0);
        const last = Math.max(0, (Number(view && view.scrollHeight) || 0) - height);
        const top = Math.min(last, Math.max(0, Number(view && view.top) || 0));
        const page = Math.max(LINE_STEP, height - LINE_STEP, Math.round(height * 0.875));
        const steps = {
            Home: -Infinity,
            End: Infinity,
            PageUp: -page,
            PageDown: page,
            ArrowUp: -LINE_STEP,
            ArrowDown: LINE_STEP,
            ' ': shift ? -page : page,
        };
        if (!(key in steps)) return null;
        return Math.min(last, Math.max(0, top + steps[key]));
    }

    const api = { LINE_STEP, isPageKey, scrollTarget };
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
    else root.QmrKeysCore = api;
})(typeof window !== 'undefined' ? window : globalThis);
