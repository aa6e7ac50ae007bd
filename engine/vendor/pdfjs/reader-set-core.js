// The document-set switch's rules that need no browser: what the switch
// shows for the state the application pushes (`qmrSetState(count, mode)`)
// and the command each choice sends. Loaded as a plain script by reader.html
// (it defines `QmrSetCore`) and required by the unit tests.
(function (root) {
    'use strict';

    const MODES = [
        { id: 'together', label: 'Together', title: 'Show the set in one tab' },
        { id: 'separately', label: 'Separately', title: 'Show each document in its own tab' },
    ];

    // The switch for a set of `count` documents shown as `mode`: hidden for
    // fewer than two; otherwise both choices, the current one marked. A mode
    // other than the two reads as "separately", which is how a reader shows a
    // set.
    function switchState(count, mode) {
        const n = Number.isInteger(count) ? count : 0;
        const current = mode === 'together' ? 'together' : 'separately';
        return {
            visible: n >= 2,
            label: n >= 2 ? 'Set of ' + n + ' documents' : '',
            choices: MODES.map((m) => ({ ...m, current: m.id === current })),
        };
    }

    // The command that shows the set the other way.
    function switchAddress(mode) {
        return mode === 'together' ? 'qeliz://multidoc?mode=together' : 'qeliz://multidoc?mode=separately';
    }

    const api = { switchState, switchAddress };
    if (typeof module === 'object' && module.exports) {
        module.exports = api;
    } else {
        root.QmrSetCore = api;
        // The application tells the page its set as soon as the page has
        // loaded, which can be before the switch's module has run: the last
        // state is kept for it.
        if (!root.qmrSetState) root.qmrSetState = (count, mode) => { root.__qmrSetPending = [count, mode]; };
    }
})(typeof self !== 'undefined' ? self : this);
