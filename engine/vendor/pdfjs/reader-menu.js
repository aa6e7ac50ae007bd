// The page's one popup menu: opened at a point (a right-click) or under or
// above a control (a menu button, a key on a focused item). Arrows, Home and
// End move, Return or Space choose, Escape and Tab close, a letter jumps to
// the next entry starting with it; a click elsewhere closes it. Closing puts
// the focus back where it was. One menu is open at a time.
//
// Entries: { label, run, disabled, separator (a line before it), id }.

let open = null;

export function isMenuOpen() {
    return !!open;
}

export function closeMenu() {
    if (open) open.close(true);
}

// Opens the menu; `at` is {x, y} in page coordinates, `anchor` an element to
// stand beside. `label` names it for assistive technology.
export function openMenu({ entries, at, anchor, label, onClose }) {
    closeMenu();
    const returnTo = document.activeElement;
    const menu = document.createElement('div');
    menu.className = 'qmr-menu';
    menu.setAttribute('role', 'menu');
    menu.tabIndex = -1;
    if (label) menu.setAttribute('aria-label', label);
    const buttons = [];
    for (const entry of entries) {
        if (entry.separator && buttons.length) {
            const line = document.createElement('div');
            line.className = 'qmr-menu-sep';
            line.setAttribute('role', 'separator');
            menu.append(line);
        }
        const b = document.createElement('button');
        b.type = 'button';
        b.setAttribute('role', 'menuitem');
        b.tabIndex = -1;
        b.textContent = entry.label;
        if (entry.id) b.dataset.id = entry.id;
        if (entry.disabled) b.setAttribute('aria-disabled', 'true');
        b.addEventListener('click', (ev) => {
            ev.preventDefault();
            if (!entry.disabled) choose(entry);
        });
        b.addEventListener('pointermove', () => {
            if (!entry.disabled && document.activeElement !== b) b.focus({ preventScroll: true });
        });
        buttons.push(b);
        menu.append(b);
    }
    document.body.append(menu);
    place(menu, at, anchor);

    const enabled = () => buttons.filter((b) => b.getAttribute('aria-disabled') !== 'true');
    const step = (delta) => {
        const list = enabled();
        if (!list.length) return;
        const i = list.indexOf(document.activeElement);
        const next = i < 0 ? (delta > 0 ? 0 : list.length - 1) : (i + delta + list.length) % list.length;
        list[next].focus();
    };
    const jumpTo = (letter) => {
        const list = enabled();
        const start = list.indexOf(document.activeElement);
        for (let k = 1; k <= list.length; k++) {
            const b = list[(start + k + list.length) % list.length];
            if (b.textContent.trim().toLowerCase().startsWith(letter)) {
                b.focus();
                return;
            }
        }
    };

    // The menu key and Shift+F10 also ask for a context menu where the
    // focus is (by then inside this menu): the one shown is enough.
    menu.addEventListener('contextmenu', (ev) => ev.preventDefault());
    menu.addEventListener('keydown', (ev) => {
        const keys = {
            ArrowDown: () => step(1),
            ArrowUp: () => step(-1),
            Home: () => enabled()[0] && enabled()[0].focus(),
            End: () => enabled().slice(-1)[0] && enabled().slice(-1)[0].focus(),
            Escape: () => handle.close(true),
            Tab: () => handle.close(true),
        };
        if (keys[ev.key]) {
            ev.preventDefault();
            ev.stopPropagation();
            keys[ev.key]();
        } else if (ev.key.length === 1 && /\S/.test(ev.key) && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
            ev.preventDefault();
            jumpTo(ev.key.toLowerCase());
        }
    });
    // A press anywhere else closes the menu; the press still does its own work.
    // A press on the anchor is left to its own click, which closes the menu.
    const outside = (ev) => {
        if (!menu.contains(ev.target) && !(anchor && anchor.contains(ev.target))) handle.close(false);
    };
    const dismiss = () => handle.close(false);
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('blur', dismiss);
    window.addEventListener('resize', dismiss);

    function choose(entry) {
        handle.close(true);
        entry.run();
    }

    const handle = {
        element: menu,
        anchor,
        // `refocus`: put the focus back where it was before the menu opened.
        close(refocus) {
            if (open !== handle) return;
            open = null;
            document.removeEventListener('pointerdown', outside, true);
            window.removeEventListener('blur', dismiss);
            window.removeEventListener('resize', dismiss);
            menu.remove();
            if (refocus && returnTo && returnTo.isConnected && typeof returnTo.focus === 'function') {
                returnTo.focus({ preventScroll: true });
            }
            if (onClose) onClose();
        },
    };
    open = handle;
    const first = enabled()[0];
    if (first) first.focus({ preventScroll: true });
    else menu.focus();
    return handle;
}

// Whether the open menu stands beside `element`.
export function menuOpenAt(element) {
    return !!open && open.anchor === element;
}

// A status-bar button that opens a menu of `entries()` above or below it,
// also from the keyboard (Return, Space, Down and Up open it).
export function menuButton(button, label, entries) {
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    const show = () => {
        if (menuOpenAt(button)) {
            closeMenu();
            return;
        }
        button.setAttribute('aria-expanded', 'true');
        openMenu({
            entries: entries(),
            anchor: button,
            label,
            onClose: () => button.setAttribute('aria-expanded', 'false'),
        });
    };
    button.addEventListener('click', show);
    button.addEventListener('keydown', (ev) => {
        if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
            ev.preventDefault();
            show();
        }
    });
}

// Beside the anchor (below it when there is room, else above), or at the
// point; always inside the window.
function place(menu, at, anchor) {
    const w = menu.offsetWidth;
    const h = menu.offsetHeight;
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    let x, y;
    if (anchor) {
        const r = anchor.getBoundingClientRect();
        x = r.left;
        y = r.bottom + h + 4 <= vh ? r.bottom + 2 : r.top - h - 2;
    } else {
        x = at ? at.x : 0;
        y = at ? at.y : 0;
        if (y + h > vh) y = y - h;
    }
    x = Math.max(4, Math.min(x, vw - w - 4));
    y = Math.max(4, Math.min(y, vh - h - 4));
    menu.style.left = Math.round(x) + 'px';
    menu.style.top = Math.round(y) + 'px';
}
