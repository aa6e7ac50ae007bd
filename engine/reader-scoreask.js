// The score card: "How likely are you to recommend Quillmar to a colleague?",
// 0 to 10 and an optional note, in the corner of the reader. The application
// runs this script in the front reader and then calls
// window.__qmrScoreAsk(canReview). Answers go to the "quillmar" message
// handler as {action: 'scoreask', op: ...}.
//
// The card never takes the keyboard focus (a person may be typing in the
// page), dismisses itself after 25 s when nothing was picked or typed, and
// ends, when a review page is configured, in an invitation that is the same
// for every answer and has no timer.
(function () {
    'use strict';
    if (window.__qmrScoreAsk) return;

    const ID = 'qmrScoreAsk';
    const QUESTION = 'How likely are you to recommend Quillmar to a colleague?';
    const NOTE_MAX = 2000;

    const CSS = `
#qmrScoreAsk {
  position: fixed; right: 18px; bottom: calc(var(--statusbar-height, 0px) + 18px);
  width: 340px; max-width: calc(100vw - 36px); box-sizing: border-box;
  z-index: 2147483000; border-radius: 12px; padding: 14px;
  background: var(--bar, #fff); color: var(--fg, var(--ink, #1a1a1a));
  border: 1px solid var(--line, rgba(0,0,0,.12));
  box-shadow: 0 10px 30px rgba(0,0,0,.18), 0 1px 3px rgba(0,0,0,.12);
  font: 13px/1.35 system-ui, -apple-system, sans-serif; text-align: left;
  transition: opacity .25s ease, transform .25s ease;
}
#qmrScoreAsk.qsa-leaving { opacity: 0; transform: translateY(8px); }
@media (prefers-reduced-motion: reduce) { #qmrScoreAsk { transition: none; } }
#qmrScoreAsk [hidden] { display: none !important; }
#qmrScoreAsk .qsa-head { display: flex; align-items: flex-start; gap: 8px; }
#qmrScoreAsk .qsa-q { flex: 1; font-weight: 600; margin: 0; }
#qmrScoreAsk button { font: inherit; color: inherit; cursor: pointer; }
#qmrScoreAsk .qsa-x {
  flex: none; width: 22px; height: 22px; margin: -3px -4px 0 0; padding: 0; border: 0;
  border-radius: 11px; background: transparent; color: var(--mut, var(--muted, #6E675A));
  font-size: 16px; line-height: 22px;
}
#qmrScoreAsk .qsa-x:hover { background: var(--line, rgba(0,0,0,.12)); }
#qmrScoreAsk .qsa-row { display: flex; gap: 3px; margin-top: 12px; }
#qmrScoreAsk .qsa-row button {
  flex: 1 1 0; min-width: 0; height: 24px; padding: 0; border-radius: 6px;
  border: 1px solid var(--line, rgba(0,0,0,.12)); background: transparent;
  font-variant-numeric: tabular-nums; font-size: 12px;
}
#qmrScoreAsk .qsa-row button:hover { border-color: var(--accent, #C8A872); }
#qmrScoreAsk .qsa-row button[aria-pressed='true'] {
  background: var(--accent, #C8A872); border-color: var(--accent, #C8A872);
  color: var(--accent-fg, #23262a); font-weight: 600;
}
#qmrScoreAsk .qsa-ends {
  display: flex; justify-content: space-between; margin-top: 4px;
  color: var(--mut, var(--muted, #6E675A)); font-size: 11px;
}
#qmrScoreAsk .qsa-text, #qmrScoreAsk .qsa-inv { margin-top: 12px; }
#qmrScoreAsk input {
  display: block; width: 100%; box-sizing: border-box; height: 28px; padding: 4px 8px;
  border-radius: 6px; border: 1px solid var(--line, rgba(0,0,0,.12));
  background: transparent; color: inherit; font: inherit;
}
#qmrScoreAsk input::placeholder { color: var(--mut, var(--muted, #6E675A)); }
#qmrScoreAsk .qsa-acts { display: flex; justify-content: flex-end; gap: 8px; margin-top: 10px; }
#qmrScoreAsk .qsa-acts button {
  height: 26px; padding: 0 12px; border-radius: 6px;
  border: 1px solid var(--line, rgba(0,0,0,.12)); background: transparent;
}
#qmrScoreAsk .qsa-acts button.qsa-main {
  background: var(--accent, #C8A872); border-color: var(--accent, #C8A872);
  color: var(--accent-fg, #23262a); font-weight: 600;
}
#qmrScoreAsk .qsa-inv p { margin: 0; color: var(--mut, var(--muted, #6E675A)); }
#qmrScoreAsk button:focus-visible, #qmrScoreAsk input:focus-visible {
  outline: 2px solid var(--accent, #C8A872); outline-offset: 1px;
}
`;

    function post(message) {
        try {
            window.webkit.messageHandlers.quillmar.postMessage(
                Object.assign({action: 'scoreask'}, message));
        } catch (e) {
            // No handler: nothing listens, and nothing needs to.
        }
    }

    function el(tag, className, text) {
        const node = document.createElement(tag);
        if (className) node.className = className;
        if (text !== undefined) node.textContent = text;
        return node;
    }

    // A button that a mouse press does not focus: the page keeps the keyboard.
    function button(className, text) {
        const b = el('button', className, text);
        b.type = 'button';
        b.addEventListener('mousedown', (ev) => ev.preventDefault());
        return b;
    }

    window.__qmrScoreAsk = function (canReview) {
        if (document.getElementById(ID)) return;
        if (!document.getElementById(ID + 'Style')) {
            const style = el('style');
            style.id = ID + 'Style';
            style.textContent = CSS;
            (document.head || document.documentElement).appendChild(style);
        }

        const c = el('div');
        c.id = ID;
        c.setAttribute('role', 'dialog');
        c.setAttribute('aria-label', 'Quillmar feedback');

        const head = el('div', 'qsa-head');
        const question = el('p', 'qsa-q', QUESTION);
        const x = button('qsa-x', '\u00d7');
        x.title = 'Not now';
        x.setAttribute('aria-label', 'Not now');
        head.append(question, x);

        const row = el('div', 'qsa-row');
        row.setAttribute('role', 'group');
        row.setAttribute('aria-label', 'Score from 0, not likely, to 10, very likely');
        const numbers = [];
        for (let n = 0; n <= 10; n++) {
            const b = button('', String(n));
            b.setAttribute('data-n', String(n));
            b.setAttribute('aria-pressed', 'false');
            b.addEventListener('click', () => pick(n));
            numbers.push(b);
            row.append(b);
        }
        const ends = el('div', 'qsa-ends');
        ends.append(el('span', '', 'Not likely'), el('span', '', 'Very likely'));

        const textPart = el('div', 'qsa-text');
        textPart.hidden = true;
        const input = el('input');
        input.type = 'text';
        input.maxLength = NOTE_MAX;
        input.setAttribute('aria-label', 'Note');
        const textActs = el('div', 'qsa-acts');
        const ideaButton = button('idea', 'Share an Idea\u2026');
        const sendButton = button('qsa-main', 'Send');
        textActs.append(ideaButton, sendButton);
        textPart.append(input, textActs);

        const inv = el('div', 'qsa-inv');
        inv.hidden = true;
        const invText = el('p');
        const invActs = el('div', 'qsa-acts');
        const notNow = button('', 'Not Now');
        const write = button('qsa-main', 'Write a Review');
        invActs.append(notNow, write);
        inv.append(invText, invActs);

        c.append(head, row, ends, textPart, inv);
        document.body.appendChild(c);

        // The reader's default-application offer sits centred above the
        // status bar: where the card would cover it, the card stands above it.
        function place() {
            const offer = document.getElementById('defaultOffer');
            if (!c.style || typeof c.getBoundingClientRect !== 'function') return;
            c.style.bottom = '';
            if (!offer || offer.hidden) return;
            const o = offer.getBoundingClientRect();
            const r = c.getBoundingClientRect();
            const overlaps = o.width > 0 && o.left < r.right && o.right > r.left &&
                             o.top < r.bottom && o.bottom > r.top;
            if (overlaps) c.style.bottom = Math.round(window.innerHeight - o.top + 10) + 'px';
        }
        place();
        const offer = document.getElementById('defaultOffer');
        const watch = offer && typeof MutationObserver === 'function' ? new MutationObserver(place) : null;
        if (watch) watch.observe(offer, {attributes: true, attributeFilter: ['hidden']});
        if (typeof window.addEventListener === 'function') window.addEventListener('resize', place);

        let picked = null;
        let typed = false;
        let finished = false;
        let gone = false;

        function leave() {
            if (gone) return;
            gone = true;
            document.removeEventListener('keydown', pageEscape, true);
            if (watch) watch.disconnect();
            if (typeof window.removeEventListener === 'function') window.removeEventListener('resize', place);
            c.classList.add('qsa-leaving');
            setTimeout(() => c.remove(), 300);
        }

        function close(op) {
            if (finished) {
                leave();
                return;
            }
            finished = true;
            if (op) post({op: op});
            leave();
        }

        function pick(n) {
            if (finished) return;
            picked = n;
            for (const b of numbers)
                b.setAttribute('aria-pressed', b.getAttribute('data-n') === String(n) ? 'true' : 'false');
            textPart.hidden = false;
            input.placeholder = n >= 9 ? 'What do you like most? (optional)'
                                       : 'What would make it a 10? (optional)';
            ideaButton.hidden = n > 6;
        }

        function finish(thanks) {
            finished = true;
            question.textContent = thanks;
            row.hidden = true;
            ends.hidden = true;
            textPart.hidden = true;
            if (!canReview) {
                setTimeout(leave, 2500);
                return;
            }
            invite();
        }

        /*invite*/
        // The same for every answer, and no timer: it stays until answered.
        function pageEscape(ev) {
            if (ev.key === 'Escape') leave();
        }
        function invite() {
            invText.textContent = 'Would you write an honest review of Quillmar? It helps other people decide.';
            inv.hidden = false;
            post({op: 'invited'});
            document.addEventListener('keydown', pageEscape, true);
        }
        write.addEventListener('click', () => {
            if (gone) return; post({op: 'review'});
            leave();
        });
        notNow.addEventListener('click', leave);
        /*end invite*/

        x.addEventListener('click', () => close('dismiss'));
        c.addEventListener('keydown', (ev) => {
            if (ev.key === 'Escape') {
                ev.stopPropagation();
                close('dismiss');
            }
        });
        // Typing in the note stays in the note; Enter sends.
        for (const type of ['keydown', 'keypress', 'keyup'])
            input.addEventListener(type, (ev) => {
                if (ev.key === 'Escape') return;
                ev.stopPropagation();
                if (type === 'keydown' && ev.key === 'Enter') {
                    ev.preventDefault();
                    send();
                }
            });
        input.addEventListener('input', () => {
            typed = true;
        });

        function send() {
            if (picked === null || finished) return;
            post({op: 'answer', score: picked, note: input.value});
            finish('Thank you. We read every one.');
        }
        sendButton.addEventListener('click', send);
        ideaButton.addEventListener('click', () => {
            if (picked === null || finished) return;
            post({op: 'idea', score: picked, note: input.value});
            if (canReview) finish('Thank you for sharing an idea.');
            else close('');
        });

        setTimeout(() => {
            if (picked === null && !typed) close('dismiss');
        }, 25000);
    };
})();
