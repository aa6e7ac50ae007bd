// The Bates page: asks the application what the folder holds, shows the
// settings with the suggested start, the range a run will use, progress and
// the report. Stamping happens in the application ("qeliz://batesapply"),
// which reads the settings from `window.__qmrBatesConfig` and asks first.
const core = window.QmrBatesCore;
const params = new URLSearchParams(location.search);
const folder = params.get('folder') || '';
document.documentElement.dataset.theme = params.get('theme') === 'dark' ? 'dark' : 'light';

const $ = (id) => document.getElementById(id);
const fields = {
    prefix: $('prefix'),
    start: $('start'),
    pad: $('pad'),
    position: $('position'),
    fontSize: $('fontSize'),
    nameByBates: $('nameByBates'),
};
let survey = { count: 0, pages: 0, canStamp: false };
let running = false;

for (const [raw, text] of core.POSITIONS) fields.position.append(new Option(text, raw));

function currentSettings() {
    return core.settingsFrom({
        prefix: fields.prefix.value,
        start: fields.start.value,
        pad: fields.pad.value,
        position: fields.position.value,
        fontSize: fields.fontSize.value,
        nameByBates: fields.nameByBates.checked,
    });
}

function showRange() {
    const s = currentSettings();
    const text = core.rangeText(s.prefix, s.pad ?? 6, s.start ?? 1, survey.pages || 0);
    $('range').textContent = text ? 'Numbers used: ' + text : '';
}

function showProblem(text) {
    $('problem').textContent = text || '';
    $('problem').hidden = !text;
}

function setRunning(on) {
    running = on;
    $('stamp').disabled = on || !survey.canStamp;
    for (const field of Object.values(fields)) field.disabled = on;
    $('progress').hidden = !on;
}

function askReady() {
    qmrSend('qeliz://batesready?folder=' + encodeURIComponent(folder));
}

window.qmrBatesInit = (init) => {
    survey = core.surveyView(init || {});
    $('foldername').textContent = survey.name || folder;
    $('folderpath').textContent = survey.folder;
    $('summary').textContent = survey.summary;
    if (survey.start !== undefined) fields.start.value = String(survey.start);
    if (survey.prefix !== undefined) fields.prefix.value = survey.prefix;
    $('existing').textContent = survey.existing || '';
    showProblem(survey.problem);
    setRunning(false);
    showRange();
};

window.qmrBatesProgress = (text, done, total) => {
    const view = core.progressView(text, done, total);
    $('progresstext').textContent = view.text;
    $('bar').value = view.value;
};

window.qmrBatesDone = (report) => {
    const view = core.reportView(report || {});
    setRunning(false);
    if (view.error) {
        showProblem(view.headline);
        return;
    }
    showProblem('');
    $('reporthead').textContent = view.headline;
    const list = $('reportlines');
    list.replaceChildren(...view.lines.map((line) => Object.assign(document.createElement('li'), { textContent: line })));
    $('reportwarning').textContent = view.warning || '';
    $('reportwarning').hidden = !view.warning;
    $('report').dataset.outputDir = view.outputDir;
    showRevealNote('');
    $('report').hidden = false;
    $('reveal').focus();
    // The next run starts after this one: ask again for the suggested start.
    askReady();
};

$('settings').addEventListener('input', showRange);
$('settings').addEventListener('submit', (event) => {
    event.preventDefault();
    if (running || !survey.canStamp) return;
    showProblem('');
    $('report').hidden = true;
    window.__qmrBatesConfig = JSON.stringify(currentSettings());
    $('progresstext').textContent = 'Preparing\u2026';
    $('bar').value = 0;
    setRunning(true);
    qmrSend('qeliz://batesapply');
});
// What the application could not do for the report ("Show in folder" without
// a file manager) is said under its button.
function showRevealNote(text) {
    $('revealnote').textContent = text || '';
    $('revealnote').hidden = !text;
}
window.__qmrToast = (text) => showRevealNote(String(text || ''));

$('reveal').addEventListener('click', () => {
    showRevealNote('');
    const dir = $('report').dataset.outputDir;
    if (dir) qmrSend('qeliz://reveal?path=' + encodeURIComponent(dir));
});

setRunning(false);
askReady();
