// The Contents sidebar: the document's own outline as the application reads
// it ("outline"), and for a document without one a "Suggest contents" button
// that asks the local model ("aitoc") and shows its progress. Also routes a
// click on a form field's web link through the application ("formlink"),
// which opens it only when the document really carries that link.
const rules = window.QmrContentsCore;

export function setupContents({ box, goToPage }) {
    let asked = false;
    let suggesting = false;

    function render(view) {
        box.replaceChildren();
        if (view.rows.length) {
            const ul = document.createElement('ul');
            ul.className = 'qmr-contents';
            for (const row of view.rows) {
                const li = document.createElement('li');
                li.style.paddingLeft = row.level * 12 + 'px';
                const b = document.createElement('button');
                b.type = 'button';
                b.textContent = row.title;
                if (row.page) {
                    b.title = 'Page ' + row.page;
                    b.onclick = () => goToPage(row.page);
                } else {
                    b.disabled = true;
                }
                li.append(b);
                ul.append(li);
            }
            box.append(ul);
        }
        if (view.message) {
            const p = document.createElement('div');
            p.className = 'empty';
            p.textContent = view.message;
            box.append(p);
        }
        if (view.offer) {
            const b = document.createElement('button');
            b.type = 'button';
            b.id = 'suggestcontents';
            b.textContent = 'Suggest contents';
            b.onclick = () => {
                if (suggesting) return;
                suggesting = true;
                b.disabled = true;
                progress.textContent = 'Reading the document…';
                qmrSend(rules.commands.suggest());
            };
            const progress = document.createElement('div');
            progress.id = 'contentsprogress';
            progress.className = 'empty';
            progress.setAttribute('role', 'status');
            box.append(b, progress);
        }
    }

    window.qmrOutline = (answer) => render(rules.outlineView(answer));
    window.qmrTocProgress = (line) => {
        const p = document.getElementById('contentsprogress');
        if (p) p.textContent = String(line);
    };
    window.qmrAiToc = (answer) => {
        suggesting = false;
        render(rules.suggestionView(answer));
    };

    // Asks the application once the sidebar is first shown.
    return {
        request() {
            if (asked) return;
            asked = true;
            qmrSend(rules.commands.outline());
        },
    };
}

// A click on a form field's web link asks the application instead of
// following the link; the field's name and rectangle let it check the file.
export function routeFormLinks({ container, pdfDocument }) {
    container.addEventListener(
        'click',
        async (ev) => {
            const a = ev.target.closest && ev.target.closest('section.buttonWidgetAnnotation a[href], section.pushButton a[href]');
            if (!a) return;
            const section = a.closest('section[data-annotation-id]');
            const pageDiv = a.closest('.page[data-page-number]');
            const doc = pdfDocument();
            if (!section || !pageDiv || !doc) return;
            ev.preventDefault();
            ev.stopImmediatePropagation();
            const page = Number(pageDiv.dataset.pageNumber);
            const id = section.dataset.annotationId;
            try {
                const annotations = await (await doc.getPage(page)).getAnnotations();
                const found = annotations.find((x) => x.id === id);
                if (!found || !found.url) return;
                qmrSend(rules.commands.formLink({ url: found.url, page, name: found.fieldName || '', rect: found.rect }));
            } catch (e) {
                /* the link stays closed */
            }
        },
        true
    );
}
