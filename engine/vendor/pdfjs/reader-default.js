// The offer to make the application the default for documents: once a
// document shows, the application calls `qmrOfferDefault(held, total)` when
// the offer is due (the page never asks by itself: a navigation it started
// unprompted would cancel one already under way). The strip above the status bar then offers Make Default
// ("qeliz://setdefaultall"), Not Now ("qeliz://defaultsnooze") and Never
// ("qeliz://defaultnever"). While a claim runs the application calls
// `__qmrDefaultBusy(on)` and `__qmrDefaultProgress(held, total)`; it ends
// with `qmrHideDefault()` and a toast.
//
// Loaded as a plain script by reader.html; the unit tests require it and
// give `create` their own document and command sender.
(function (root) {
    'use strict';

    const TEXT = {
        offer: (brand) => 'Make ' + brand + ' your default for PDFs and documents?',
        partly: (held, total) => 'Already the default for ' + held + ' of ' + total + ' types.',
        progress: (held, total) => held + ' of ' + total,
        make: 'Make Default',
        notNow: 'Not Now',
        never: 'Never',
        label: 'Default application',
    };

    const COMMANDS = {
        make: 'qeliz://setdefaultall',
        notNow: 'qeliz://defaultsnooze',
        never: 'qeliz://defaultnever',
    };

    function count(value) {
        const n = Number(value);
        return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
    }

    // The strip's second line: how far a claim has come, or how much is held
    // already; nothing when nothing is.
    function detail(held, total, busy) {
        const h = count(held);
        const t = count(total);
        if (t < 1) return '';
        if (busy) return TEXT.progress(Math.min(h, t), t);
        return h > 0 ? TEXT.partly(Math.min(h, t), t) : '';
    }

    // The strip over a document: `send(address)` leaves the page, `brand()`
    // tells the application's name (the application sets it after load).
    function create({ doc, send, brand }) {
        let strip = null;
        let message = null;
        let note = null;
        let buttons = [];
        let busy = false;
        let counts = { held: 0, total: 0 };

        function button(text, address, main) {
            const b = doc.createElement('button');
            b.type = 'button';
            b.textContent = text;
            if (main) b.className = 'default-offer-main';
            b.addEventListener('click', () => {
                if (busy) return;
                // Not Now and Never close the strip; Make Default waits for
                // the outcome.
                if (address !== COMMANDS.make) hide();
                send(address);
            });
            return b;
        }

        function build() {
            if (strip) return strip;
            strip = doc.createElement('div');
            strip.id = 'defaultOffer';
            strip.setAttribute('role', 'region');
            strip.setAttribute('aria-label', TEXT.label);
            strip.hidden = true;
            message = doc.createElement('span');
            message.className = 'default-offer-text';
            message.textContent = TEXT.offer((brand && brand()) || 'Quillmar');
            note = doc.createElement('span');
            note.className = 'default-offer-note';
            note.setAttribute('aria-live', 'polite');
            const row = doc.createElement('div');
            row.className = 'default-offer-buttons';
            buttons = [
                button(TEXT.make, COMMANDS.make, true),
                button(TEXT.notNow, COMMANDS.notNow, false),
                button(TEXT.never, COMMANDS.never, false),
            ];
            row.append(...buttons);
            strip.append(message, note, row);
            doc.body.append(strip);
            return strip;
        }

        function render() {
            if (!strip) return;
            note.textContent = detail(counts.held, counts.total, busy);
            for (const b of buttons) b.disabled = busy;
            strip.classList.toggle('busy', busy);
        }

        // The strip's height, for the toast to stand above it (reader.css):
        // a message while the strip is up must not be drawn under it.
        let measured = false;
        function measure() {
            const view = doc.defaultView;
            if (measured || !view || !view.ResizeObserver || !doc.documentElement) return;
            measured = true;
            new view.ResizeObserver(() => {
                doc.documentElement.style.setProperty('--default-offer-height', strip.offsetHeight + 'px');
            }).observe(strip);
        }

        function show(held, total) {
            counts = { held: count(held), total: count(total) };
            build().hidden = false;
            measure();
            render();
        }

        function hide() {
            if (strip) strip.hidden = true;
        }

        function setBusy(on) {
            busy = !!on;
            render();
        }

        function progress(held, total) {
            counts = { held: count(held), total: count(total) };
            render();
        }

        return {
            show,
            hide,
            setBusy,
            progress,
            get element() {
                return strip;
            },
        };
    }

    const api = { create, detail, TEXT, COMMANDS };
    if (typeof module !== 'undefined' && module.exports) {
        module.exports = api;
        return;
    }
    if (!root.document) return;

    const doc = root.document;
    const offer = create({
        doc,
        send: (address) => {
            root.qmrSend(address);
        },
        brand: () => root.QMR_BRAND_NAME,
    });
    root.qmrOfferDefault = (held, total) => offer.show(held, total);
    root.qmrHideDefault = () => offer.hide();
    root.__qmrDefaultBusy = (on) => offer.setBusy(on);
    root.__qmrDefaultProgress = (held, total) => offer.progress(held, total);
})(typeof window !== 'undefined' ? window : globalThis);
