// The grid view: asks the application for its table ("qeliz://gridready") and
// shows what qmrGrid(data, path) hands over, or the error it carries.
import { applyTheme, renderTable } from './table-view.js';

const core = window.QmrTableView;
const $ = (id) => document.getElementById(id);
applyTheme();

window.qmrGrid = (data, path) => {
    const model = core.gridModel(data);
    const name = model.name || String(path || '').split('/').pop() || 'Table';
    $('name').textContent = name;
    document.title = name;
    if (model.error) {
        $('summary').textContent = '';
        $('problem').textContent = model.error;
        $('problem').hidden = false;
        $('sheet').hidden = true;
        return;
    }
    $('problem').hidden = true;
    $('summary').textContent = model.summary;
    $('notes').textContent = model.notes.join(' ');
    renderTable($('sheet'), model.columns, model.rows);
    $('sheet').hidden = !model.rows.length;
};

qmrSend('qeliz://gridready');
