// Page operations from the thumbnail rail and the status bar's Pages menu.
// Thumbnails are chosen with Control (one more) and Shift (a run); a context
// menu (right-click, the "⋯" button, the menu key or Shift+F10) offers the
// verbs for the page or the chosen pages; Delete removes them; dragging
// moves them, as do Alt+Up and Alt+Down. Every verb leaves the page as a
// "qeliz://pageop?..." command; the application changes or writes the file,
// reloads the reader and answers with qmrPageOpDone and a toast.
import { closeMenu, menuButton, menuOpenAt, openMenu } from './reader-menu.js';

const rules = window.QmrPagesCore;
// Movement before a press on a thumbnail becomes a drag.
const DRAG_SLOP = 6;
// How long the rail's state waits for the reload that follows an edit.
const KEEP_RAIL_MS = 15000;

// `path`: the document the commands name. `pageCount` and `currentPage` read
// the viewer; `goToPage(n)` turns to a page; `showRail()` opens the rail.
export function createPageRail({ box, sidebar, path, pageCount, currentPage, goToPage, showRail }) {
    let selection = [];
    let anchor = 0;
    let drag = null;
    let swallowClick = false;
    const marker = document.createElement('div');
    marker.id = 'railmarker';
    marker.hidden = true;

    function send(op, items) {
        closeMenu();
        qmrSend(rules.pageOpAddress(op, path, items));
    }

    const thumbOf = (page) => box.querySelector('.thumb[data-page="' + page + '"]');
    const buttonOf = (page) => box.querySelector('button.thumbpage[data-page="' + page + '"]');
    const pageOfEvent = (ev) => {
        const t = ev.target.closest && ev.target.closest('.thumb');
        return t && box.contains(t) ? Number(t.dataset.page) : 0;
    };

    function setSelection(pages, newAnchor) {
        selection = pages;
        if (newAnchor !== undefined) anchor = newAnchor;
        for (const t of box.querySelectorAll('.thumb')) {
            const on = selection.includes(Number(t.dataset.page));
            t.classList.toggle('selected', on);
            t.querySelector('button.thumbpage').setAttribute('aria-pressed', on ? 'true' : 'false');
        }
    }

    function pick(page, mode) {
        const next = rules.clickSelection(selection, anchor || currentPage(), page, mode);
        setSelection(next.selection, next.anchor);
    }

    // The context menu of a thumbnail, at a point or beside `anchorEl`.
    function thumbMenu(page, at, anchorEl) {
        if (!selection.includes(page)) setSelection([page], page);
        const t = thumbOf(page);
        if (t) t.classList.add('menu-open');
        openMenu({
            entries: rules.thumbnailVerbs(page, pageCount(), selection).map((v) => ({
                ...v,
                run: () => send(v.op, v.items),
            })),
            at,
            anchor: anchorEl,
            label: 'Page ' + page,
            onClose: () => t && t.classList.remove('menu-open'),
        });
    }

    function deleteChosen(page) {
        const pages = rules.targetPages(page, selection);
        if (pages.length >= pageCount()) return;
        send('delete', [['pages', pages]]);
    }

    function moveBy(page, delta) {
        const cmd = rules.stepCommand(pageCount(), page, selection, delta);
        if (cmd) send(cmd.op, cmd.items);
    }

    // One thumbnail: the picture and number that turn to the page, and the
    // "⋯" button of its menu.
    function thumb(page, img) {
        const t = document.createElement('div');
        t.className = 'thumb';
        t.dataset.page = String(page);
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'thumbpage';
        b.dataset.page = String(page);
        b.setAttribute('aria-pressed', 'false');
        b.setAttribute('aria-keyshortcuts', 'Shift+F10 Delete Alt+ArrowUp Alt+ArrowDown');
        img.draggable = false;
        b.append(img, String(page));
        const more = document.createElement('button');
        more.type = 'button';
        more.className = 'thumbmore';
        more.tabIndex = -1;
        more.textContent = '\u22ef';
        more.title = 'Page ' + page + ' actions';
        more.setAttribute('aria-label', 'Page ' + page + ' actions');
        more.setAttribute('aria-haspopup', 'menu');
        more.addEventListener('click', (ev) => {
            ev.stopPropagation();
            if (menuOpenAt(more)) closeMenu();
            else thumbMenu(page, null, more);
        });
        t.append(b, more);
        return t;
    }

    // ---- pointer ----------------------------------------------------------------

    box.addEventListener(
        'click',
        (ev) => {
            if (swallowClick) {
                swallowClick = false;
                ev.preventDefault();
                ev.stopPropagation();
                return;
            }
            const page = pageOfEvent(ev);
            if (!page || !ev.target.closest('button.thumbpage')) return;
            ev.preventDefault();
            if (ev.ctrlKey || ev.metaKey) pick(page, 'toggle');
            else if (ev.shiftKey) pick(page, 'extend');
            else {
                pick(page, 'only');
                goToPage(page);
            }
        },
        true
    );

    box.addEventListener('contextmenu', (ev) => {
        const page = pageOfEvent(ev);
        if (!page) return;
        ev.preventDefault();
        const r = thumbOf(page).getBoundingClientRect();
        const onThumb = ev.clientX >= r.left && ev.clientX < r.right && ev.clientY >= r.top && ev.clientY < r.bottom;
        // From the keyboard the event carries no useful point: beside the thumbnail.
        if (onThumb && (ev.clientX || ev.clientY)) thumbMenu(page, { x: ev.clientX, y: ev.clientY });
        else thumbMenu(page, null, buttonOf(page));
    });

    const rects = () => [...box.querySelectorAll('.thumb')].map((t) => t.getBoundingClientRect());
    const railBox = () => (document.body.classList.contains('show-thumbs') && box.firstElementChild ? sidebar.getBoundingClientRect() : null);

    function showMarker(at) {
        const all = rects();
        if (!all.length) return;
        const top = box.getBoundingClientRect().top;
        const y = at < all.length ? all[at].top - 5 : all[all.length - 1].bottom + 5;
        marker.style.top = Math.round(y - top - 1) + 'px';
        marker.hidden = false;
    }
    function hideMarker() {
        marker.hidden = true;
    }

    box.addEventListener('pointerdown', (ev) => {
        const page = pageOfEvent(ev);
        if (ev.button !== 0 || !page || ev.ctrlKey || ev.shiftKey || ev.metaKey || !ev.target.closest('button.thumbpage')) return;
        drag = { page, x: ev.clientX, y: ev.clientY, id: ev.pointerId, on: false, at: -1 };
    });
    box.addEventListener('pointermove', (ev) => {
        if (!drag || ev.pointerId !== drag.id) return;
        if (!drag.on) {
            if (Math.hypot(ev.clientX - drag.x, ev.clientY - drag.y) < DRAG_SLOP) return;
            drag.on = true;
            box.setPointerCapture(drag.id);
            closeMenu();
            document.body.classList.add('rail-dragging');
            for (const p of rules.targetPages(drag.page, selection.length > 1 ? selection : [])) {
                const t = thumbOf(p);
                if (t) t.classList.add('moving');
            }
        }
        const s = sidebar.getBoundingClientRect();
        if (ev.clientY < s.top + 30) sidebar.scrollTop -= 12;
        else if (ev.clientY > s.bottom - 30) sidebar.scrollTop += 12;
        drag.at = rules.railDropIndex(s.left + 1, ev.clientY, s, rects()).at;
        showMarker(drag.at);
    });
    function endDrag(ev, drop) {
        if (!drag || (ev && ev.pointerId !== drag.id)) return;
        const d = drag;
        drag = null;
        if (!d.on) return;
        swallowClick = true;
        // A click may not follow the release (the pointer left the rail).
        setTimeout(() => (swallowClick = false), 0);
        document.body.classList.remove('rail-dragging');
        for (const t of box.querySelectorAll('.thumb.moving')) t.classList.remove('moving');
        hideMarker();
        if (!drop || d.at < 0) return;
        const cmd = rules.moveCommand(pageCount(), d.page, selection, d.at);
        if (cmd) send(cmd.op, cmd.items);
    }
    box.addEventListener('pointerup', (ev) => endDrag(ev, true));
    box.addEventListener('pointercancel', (ev) => endDrag(ev, false));
    box.addEventListener('lostpointercapture', (ev) => endDrag(ev, false));

    // Files dragged in from outside: the marker shows where they would go.
    // The drop itself belongs to the window, which asks __qmrRailDropIndex.
    let outsideTimer = null;
    sidebar.addEventListener('dragover', (ev) => {
        if (!ev.dataTransfer || ![...ev.dataTransfer.types].includes('Files')) return;
        const hit = rules.railDropIndex(ev.clientX, ev.clientY, railBox(), rects());
        if (hit.over) showMarker(hit.at);
        clearTimeout(outsideTimer);
        outsideTimer = setTimeout(hideMarker, 400);
    });
    for (const name of ['dragleave', 'drop']) sidebar.addEventListener(name, hideMarker);

    // ---- keys ---------------------------------------------------------------------

    box.addEventListener('keydown', (ev) => {
        const page = pageOfEvent(ev);
        if (!page || !ev.target.closest('button.thumbpage')) return;
        const focus = (p) => {
            const b = buttonOf(p);
            if (b) {
                b.focus();
                b.scrollIntoView({ block: 'nearest' });
            }
        };
        const count = pageCount();
        const near = ev.key === 'ArrowDown' ? Math.min(count, page + 1) : ev.key === 'ArrowUp' ? Math.max(1, page - 1) : 0;
        let done = true;
        if (ev.key === 'ContextMenu' || (ev.key === 'F10' && ev.shiftKey)) thumbMenu(page, null, buttonOf(page));
        else if (ev.key === 'Delete' || ev.key === 'Backspace') deleteChosen(page);
        else if (near && ev.altKey) moveBy(page, near - page);
        else if (near && ev.shiftKey) {
            pick(near, 'extend');
            focus(near);
        } else if (near && ev.ctrlKey) focus(near);
        else if (near) {
            pick(near, 'only');
            focus(near);
        } else if (ev.key === ' ' && ev.ctrlKey) pick(page, 'toggle');
        else if (ev.key === 'Escape' && selection.length > 1) setSelection([page], page);
        else done = false;
        if (done) {
            ev.preventDefault();
            ev.stopPropagation();
        }
    });

    // ---- the status bar's Pages menu -----------------------------------------------

    const pagesButton = document.getElementById('pagesmenu');
    if (pagesButton) {
        menuButton(pagesButton, 'Pages', () =>
            rules.documentVerbs(currentPage(), pageCount(), selection).map((v) => ({
                ...v,
                run: () => send(v.op, v.items),
            }))
        );
    }

    // ---- around a reload -----------------------------------------------------------

    // The application reloads the reader after an edit; the rail comes back
    // open and scrolled where it was when the same document reloads at once.
    const memoryKey = 'qmrRail:' + path;
    window.addEventListener('pagehide', () => {
        try {
            const open = document.body.classList.contains('show-thumbs');
            sessionStorage.setItem(memoryKey, JSON.stringify({ open, scroll: sidebar.scrollTop, t: Date.now() }));
        } catch (e) {
            // No storage for this page: the rail starts closed.
        }
    });

    return {
        thumb,
        // Called once the viewer knows its pages.
        restoreAfterReload() {
            let kept = null;
            try {
                kept = JSON.parse(sessionStorage.getItem(memoryKey) || 'null');
                sessionStorage.removeItem(memoryKey);
            } catch (e) {
                kept = null;
            }
            if (!kept || !kept.open || !(Date.now() - kept.t < KEEP_RAIL_MS)) return;
            showRail();
            if (kept.scroll > 0) sidebar.scrollTop = kept.scroll;
        },
        attach() {
            box.append(marker);
        },
        dropIndex(x, y) {
            hideMarker();
            return rules.railDropIndex(Number(x), Number(y), railBox(), rects());
        },
        pageOpDone() {
            closeMenu();
            if (drag) endDrag(null, false);
            hideMarker();
            setSelection([], 0);
        },
        get selection() {
            return selection.slice();
        },
    };
}
