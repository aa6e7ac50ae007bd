// The built-in office view: the tab's one document as JSON from the
// application ("xqpdf" with view=office), shown as paragraphs or as sheets,
// then "qeliz://officeready" reports what was shown and window.__qmrOfficeResult
// keeps a short account of it.
import { applyTheme, renderTable } from './table-view.js';

const core = window.QmrTableView;
const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const file = params.get('file') || '';
const name = params.get('name') || file.split('/').pop() || 'Document';
applyTheme();
$('name').textContent = name;
document.title = name;

function showSheet(sheets, index) {
    const sheet = sheets[index];
    for (const [i, button] of [...$('tabs').children].entries()) {
        button.setAttribute('aria-selected', String(i === index));
        button.tabIndex = i === index ? 0 : -1;
    }
    renderTable($('sheet'), sheet.columns, sheet.rows);
    $('sheet').hidden = false;
    $('summary').textContent = sheet.rows.length
        ? sheet.rows.length.toLocaleString('en-US') + (sheet.rows.length === 1 ? ' row' : ' rows') +
          (sheet.truncated ? ' shown; the sheet is larger than the view shows' : '')
        : 'This sheet is empty.';
}

function show(model) {
    if (model.error) {
        $('summary').textContent = '';
        $('problem').textContent = model.error;
        $('problem').hidden = false;
    } else if (model.kind === 'docx') {
        const doc = $('doc');
        doc.replaceChildren(...model.paragraphs.map((text) => {
            const p = document.createElement('p');
            p.textContent = text;
            return p;
        }));
        doc.hidden = false;
        $('summary').textContent = 'Word document · shown as text';
    } else {
        const tabs = $('tabs');
        tabs.replaceChildren(...model.sheets.map((sheet, i) => {
            const b = document.createElement('button');
            b.type = 'button';
            b.setAttribute('role', 'tab');
            b.textContent = sheet.name;
            b.addEventListener('click', () => showSheet(model.sheets, i));
            return b;
        }));
        tabs.hidden = model.sheets.length < 2;
        if (model.sheets.length) showSheet(model.sheets, 0);
        else $('summary').textContent = 'The workbook has no sheets.';
    }
    // What was shown, small, for the native side to read back.
    window.__qmrOfficeResult = model.error
        ? { title: name, error: model.error }
        : model.kind === 'docx'
          ? { title: name, kind: 'docx', paragraphs: model.paragraphs.length }
          : { title: name, kind: model.kind, sheets: model.sheets.length };
    qmrSend(core.officeReadyURL(model));
}

fetch('xqpdf://document/?p=' + encodeURIComponent(file) + '&view=office')
    .then((r) => (r.ok ? r.json() : { error: 'the document is not this tab\u2019s' }))
    .then((data) => show(core.officeModel(data)))
    .catch(() => show(core.officeModel({ error: 'the application did not answer' })));
