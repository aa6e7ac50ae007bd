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
