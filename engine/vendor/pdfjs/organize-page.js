// The organize page: the folder's documents, a plan proposed by the
// organizer, its preview with a box per move, the apply and a one-click undo.
// Files change only in the application ("qeliz://organizeapply"), which reads
// the approved plan from `window.__qmrOrgApprove` and asks first.
const core = window.QmrOrganizeCore;
const params = new URLSearchParams(location.search);
let folder = params.get('folder') || '';
document.documentElement.dataset.theme = params.get('theme') === 'dark' ? 'dark' : 'light';

const $ = (id) => document.getElementById(id);
let view = { canPlan: false };
let plan = null; // the previewed plan: { folder, moves }
let manifest = '';
let busy = false;

function showProblem(text) {
    $('problem').textContent = text || '';
    $('problem').hidden = !text;
}

function setBusy(on, text) {
    busy = on;
    $('plan').disabled = on || !view.canPlan;
    $('organize').disabled = on || !plan || !checkedCount();
    $('undo').disabled = on;
    $('progress').hidden = !on;
    if (on) {
        $('progresstext').textContent = text;
        $('bar').value = 0;
    }
}

function checkboxes() {
    return [...$('moves').querySelectorAll('input[type=checkbox]')];
}
function checkedCount() {
    return checkboxes().filter((b) => b.checked).length;
}

function askReady() {
    qmrSend('qeliz://organizeready?folder=' + encodeURIComponent(folder));
}

function showFiles(files) {
    $('files').replaceChildren(...files.map((name) => Object.assign(document.createElement('li'), { textContent: name })));
}

function showPlan(planned) {
    plan = planned;
    const rows = planned.moves.map((move, i) => {
        const row = document.createElement('li');
        const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: true, id: 'move' + i });
        box.setAttribute('aria-label', move.from + ' to ' + move.to);
        const label = Object.assign(document.createElement('label'), { htmlFor: box.id });
        label.append(
            Object.assign(document.createElement('span'), { className: 'from', textContent: move.from }),
            ' \u2192 ',
            Object.assign(document.createElement('span'), { className: 'to', textContent: move.to })
        );
        row.append(box, label);
        return row;
    });
    $('moves').replaceChildren(...rows);
    $('preview').hidden = false;
    $('organize').disabled = !rows.length;
}

window.qmrOrgInit = (init) => {
    view = core.initView(init || {});
    folder = view.folder || folder;
    $('foldername').textContent = view.name || folder;
    $('folderpath').textContent = view.folder;
    $('summary').textContent = view.summary;
    showFiles(view.files);
    showProblem(view.problem);
    setBusy(false);
};

window.qmrOrgProgress = (line, done, total) => {
    const p = core.progressView(line, done, total);
    $('progresstext').textContent = p.text;
    $('bar').value = p.value;
};

window.qmrOrgPlan = (answer) => {
    const planned = core.planView(answer);
    setBusy(false);
    if (planned.error) {
        showProblem(planned.error);
        return;
    }
    showProblem('');
    $('plansummary').textContent = planned.summary;
    showPlan(planned);
    setBusy(false);
    (planned.moves.length ? $('organize') : $('plan')).focus();
};

window.qmrOrgApplied = (answer) => {
    const applied = core.appliedView(answer);
    setBusy(false);
    if (applied.error) {
        showProblem(applied.error);
        return;
    }
    showProblem('');
    plan = null;
    $('preview').hidden = true;
    manifest = applied.manifest;
    $('reporthead').textContent = applied.headline;
    $('reportnote').textContent = 'Every change is logged. Undo puts every file back where it was.';
    $('undo').hidden = !manifest;
    $('report').hidden = false;
    $('undo').focus();
    askReady();
};

window.qmrOrgUndone = (answer) => {
    const undone = core.undoneView(answer);
    setBusy(false);
    if (undone.error) {
        showProblem(undone.error);
        return;
    }
    showProblem('');
    manifest = '';
    $('reporthead').textContent = undone.headline;
    $('reportnote').textContent = '';
    $('undo').hidden = true;
    askReady();
};

$('plan').addEventListener('click', () => {
    if (busy || !view.canPlan) return;
    showProblem('');
    $('report').hidden = true;
    $('preview').hidden = true;
    plan = null;
    setBusy(true, 'Reading the documents\u2026');
    qmrSend('qeliz://organizeplan?folder=' + encodeURIComponent(folder));
});
$('moves').addEventListener('change', () => {
    $('organize').disabled = busy || !checkedCount();
});
$('organize').addEventListener('click', () => {
    if (busy || !plan) return;
    const approved = core.approvedPlan(plan.folder, plan.moves, checkboxes().map((b) => b.checked));
    if (!approved.count) return;
    window.__qmrOrgApprove = approved.text;
    setBusy(true, 'Organizing\u2026');
    qmrSend('qeliz://organizeapply?folder=' + encodeURIComponent(folder) + '&n=' + approved.count);
});
$('undo').addEventListener('click', () => {
    if (busy || !manifest) return;
    setBusy(true, 'Putting the files back\u2026');
    qmrSend('qeliz://organizeundo?manifest=' + encodeURIComponent(manifest));
});

setBusy(false);
askReady();
