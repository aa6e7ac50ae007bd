// The status bar wraps onto a second row (or more) when the window is too
// narrow for it in one; the panes above it (the pages, the sidebar, Ask)
// end where it begins, through --statusbar-height.
const ONE_ROW = 30; // px, as reader.css sets it

function follow(bar) {
    const root = document.documentElement;
    const update = () => {
        const height = bar.offsetHeight;
        // Hidden (View ▸ Hide Status Bar): the panes reach the bottom by their own rules.
        if (height <= 0) return;
        const next = Math.max(ONE_ROW, Math.ceil(height)) + 'px';
        if (root.style.getPropertyValue('--statusbar-height') !== next) root.style.setProperty('--statusbar-height', next);
    };
    new ResizeObserver(update).observe(bar);
    update();
}

const bar = document.getElementById('statusbar');
if (bar && typeof ResizeObserver === 'function') follow(bar);
