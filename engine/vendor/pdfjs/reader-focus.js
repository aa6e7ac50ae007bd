// Whether focus should show: after keys, yes; after a click or touch, no. The
// pages and the viewer take focus from clicks (and from the page's own jumps)
// all the time; a ring round a whole page is only useful to someone steering
// by keyboard. The engine's own heuristic does not see focus that a script
// moves after a key, so the page keeps the last kind of input itself.
export function trackInputKind(root = document.documentElement) {
    const set = (kind) => {
        if (root.dataset.input !== kind) root.dataset.input = kind;
    };
    window.addEventListener('keydown', () => set('keyboard'), true);
    window.addEventListener('pointerdown', () => set('pointer'), true);
}

// Page keys keep moving the document when the focus has nowhere to send
// them: the viewer redraws pages (after End, Home or a zoom) and a focused
// text layer goes with its page, leaving the focus on the body; a status-bar
// button (zoom, next page) keeps it after a click. The view then takes the
// focus back and moves as the key asks.
export function keepPageKeys(container, bar) {
    const rules = window.QmrKeysCore;
    const focusKind = () => {
        const active = document.activeElement;
        if (!active || active === document.body || active === document.documentElement || !active.isConnected) return 'none';
        if (active.tagName === 'BUTTON' && bar && bar.contains(active)) return 'button';
        return 'held';
    };
    window.addEventListener(
        'keydown',
        (ev) => {
            if (ev.defaultPrevented || !rules.isPageKey(ev, focusKind())) return;
            const top = rules.scrollTarget(ev.key, ev.shiftKey, {
                top: container.scrollTop,
                height: container.clientHeight,
                scrollHeight: container.scrollHeight,
            });
            if (top === null) return;
            ev.preventDefault();
            container.focus({ preventScroll: true });
            container.scrollTop = top;
        },
        true
    );
}
