// Page 1 as the application draws it ("xqpage"), shown the moment the page
// knows its address and kept until pdf.js has drawn the page itself. A page
// box takes the place pdf.js will give page 1 (QmrReaderCore.firstPageBox);
// when pdf.js lays its pages out the picture moves into pdf.js's own box,
// and it goes once that page is drawn, so the drawn page replaces it where it
// stands. A locked document, or one the application cannot read, gets no
// picture: its size is not answered. Loaded as a plain script by reader.html
// (it defines `QmrFirstPicture`).
(function (root) {
    'use strict';

    const core = root.QmrReaderCore;
    let current = null;

    // pdf.js brings page 1's top to the top of the view (and its left edge
    // into view when the page is wider than the view).
    function scrollLikeTheViewer(box, container) {
        const top = box.offsetTop + box.clientTop;
        const left = box.offsetLeft + box.clientLeft;
        if (container.clientHeight === container.scrollHeight && container.clientWidth === container.scrollWidth) return;
        if (left < container.scrollLeft || left + box.clientWidth > container.scrollLeft + container.clientWidth) {
            container.scrollLeft = left;
        }
        container.scrollTop = top;
    }

    function layout(picture) {
        const container = document.getElementById('viewerContainer');
        for (let pass = 0; pass < 2; pass++) {
            const view = { width: container.clientWidth, height: container.clientHeight };
            const box = core.firstPageBox(picture.size, picture.address.zoom, view, root.devicePixelRatio || 1);
            if (!box) return null;
            picture.box.style.width = box.width + 'px';
            picture.box.style.height = box.height + 'px';
            scrollLikeTheViewer(picture.box, container);
            // A scroll bar that came with the page changes the view once.
            if (container.clientWidth === view.width && container.clientHeight === view.height) return box;
        }
        return null;
    }

    function settle(picture) {
        if (picture.settle) picture.settle();
        picture.settle = null;
    }

    // Its pixels are in: painted with the next frame.
    function loaded(picture) {
        root.requestAnimationFrame(() => {
            if (picture.gone) return;
            picture.shownAt = performance.now();
            for (const listener of picture.listeners) listener(picture.shownAt);
            settle(picture);
        });
    }

    function place(picture, size) {
        picture.size = size;
        let pixels, heightPixels = 0, perPoint = 0;
        if (picture.host) {
            // pdf.js laid its pages out first: straight into its box for page 1.
            const ratio = root.devicePixelRatio || 1;
            pixels = Math.round(picture.host.clientWidth * ratio);
            heightPixels = Math.round(picture.host.clientHeight * ratio);
        } else {
            const box = document.createElement('div');
            box.className = 'page';
            box.id = 'firstpage';
            box.setAttribute('aria-hidden', 'true');
            document.getElementById('viewer').prepend(box);
            picture.box = box;
            const laid = layout(picture);
            if (!laid) {
                drop();
                return;
            }
            pixels = laid.pixels;
            heightPixels = laid.heightPixels;
            perPoint = laid.perPoint;
        }
        const img = document.createElement('img');
        img.id = 'firstpicture';
        img.alt = '';
        // Over the page's layers (and its loading sign) until it goes.
        img.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;z-index:6;pointer-events:none';
        img.onload = () => loaded(picture);
        img.onerror = () => drop();
        img.src = core.firstPictureAddress(
            picture.address.pdf, pixels, picture.token, heightPixels, perPoint);
        picture.img = img;
        // In the page before its pixels come: the engine counts them as
        // content as they arrive and paints the page with them.
        (picture.host || picture.box).append(img);
        // Laid out again whenever the view changes size: the window, or the
        // status bar settling into the rows it needs after the page began.
        picture.onResize = () => {
            if (!picture.host && !picture.gone) layout(picture);
        };
        const container = document.getElementById('viewerContainer');
        if (typeof ResizeObserver === 'function' && container) {
            picture.resizeWatch = new ResizeObserver(picture.onResize);
            picture.resizeWatch.observe(container);
        } else {
            root.addEventListener('resize', picture.onResize);
        }
    }

    // Starts the picture for the page's address (its query). Answers a
    // promise that settles once the picture is painted, or once it is clear
    // there will be none: an address that opens elsewhere than page 1 or
    // without a document, a size the application does not answer.
    function show(search) {
        drop();
        const address = core.parseAddress(search);
        if (!core.wantsFirstPicture(address)) return Promise.resolve();
        // The load's token in every address: an edited document keeps its name.
        const token = core.loadToken(address.gen, performance.timeOrigin);
        const picture = { address, token, size: null, box: null, host: null, img: null, gone: false, shownAt: null, listeners: [] };
        const settled = new Promise((resolve) => (picture.settle = resolve));
        current = picture;
        // The status bar takes its room before the view is measured.
        document.body.classList.toggle('nostatusbar', !address.statusBar);
        fetch(core.pageSizeAddress(address.pdf, 0, token))
            .then((res) => (res.ok ? res.json() : null))
            .then((size) => {
                if (picture.gone) return;
                if (size) place(picture, size);
                else drop();
            })
            .catch(() => drop());
        return settled;
    }

    // The viewer empties its element when it is made: the stand-in box goes
    // back, and the view to where pdf.js will put page 1, before anything is
    // painted without it.
    function restore() {
        const picture = current;
        if (!picture || !picture.box || picture.host || picture.box.isConnected) return;
        document.getElementById('viewer').prepend(picture.box);
        layout(picture);
    }

    // pdf.js is about to lay its pages out: the stand-in box leaves the
    // viewer first, so nothing stands above page 1 when pdf.js places it.
    function detach() {
        if (current && current.box) current.box.remove();
    }

    // pdf.js's own box for page 1 now holds the picture.
    function adopt(pageBox) {
        const picture = current;
        if (!picture || !pageBox) return;
        picture.host = pageBox;
        if (picture.box) picture.box.remove();
        if (picture.img) pageBox.append(picture.img);
    }

    // pdf.js drew page 1 (or there is no picture to wait for): it goes.
    function drop() {
        const picture = current;
        current = null;
        if (!picture) return;
        picture.gone = true;
        if (picture.resizeWatch) picture.resizeWatch.disconnect();
        else if (picture.onResize) root.removeEventListener('resize', picture.onResize);
        if (picture.box) picture.box.remove();
        if (picture.img) {
            picture.img.onload = picture.img.onerror = null;
            picture.img.remove();
            picture.img.removeAttribute('src');
        }
        settle(picture);
    }

    // Calls `listener` with the time (performance.now()) the picture was
    // first painted: at once when it was already.
    function whenShown(listener) {
        const picture = current;
        if (!picture) return;
        if (picture.shownAt !== null) listener(picture.shownAt);
        else picture.listeners.push(listener);
    }

    root.QmrFirstPicture = { show, restore, detach, adopt, drop, whenShown };

    // reader.html loads this right after the viewer: a page loaded with its
    // address starts now; a spare starts when it is handed its document.
    root.QmrFirstPicture.started = document.getElementById('viewer') ? show(location.search) : Promise.resolve();
})(window);
