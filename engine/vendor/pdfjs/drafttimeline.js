// The draft timeline page: the drafts in their order, and between each two
// neighbours the redline the application computed. Moving a draft asks the
// application for redlines of the pairs that become neighbours
// ("timelinereorder"); they arrive through qmrTimelineDiffs.
const { describeRedline, neighbourKeys } = window.QmrTimelineCore;

// Light or dark as the desktop has it.
const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');
const followScheme = () => {
    document.documentElement.dataset.theme = darkScheme.matches ? 'dark' : 'light';
};
followScheme();
darkScheme.addEventListener('change', followScheme);

let drafts = [];
let order = [];
const diffs = {};

const list = document.getElementById('timeline');
const summary = document.getElementById('summary');

function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
}

function redline(key) {
    const diff = diffs[key];
    const box = el('li', 'redline' + (diff ? '' : ' pending'));
    box.setAttribute('aria-label', 'Changes between neighbouring drafts');
    if (!diff) {
        box.textContent = 'Comparing…';
        return box;
    }
    const text = describeRedline(diff);
    box.appendChild(el('div', 'stats', text.stats));
    for (const change of text.changes) {
        const line = el('div', 'change');
        if (change.removed) line.appendChild(el('del', '', change.removed));
        if (change.removed && change.added) line.append(' ');
        if (change.added) line.appendChild(el('ins', '', change.added));
        box.appendChild(line);
    }
    return box;
}

function move(position, step) {
    const to = position + step;
    if (to < 0 || to >= order.length) return;
    [order[position], order[to]] = [order[to], order[position]];
    render();
    qmrSend('qeliz://timelinereorder?order=' + encodeURIComponent(order.join(',')));
}

function render() {
    list.textContent = '';
    order.forEach((index, position) => {
        if (position > 0) list.appendChild(redline(neighbourKeys(order)[position - 1]));
        const draft = drafts[index] || {};
        const row = el('li', 'draft');
        row.appendChild(el('span', 'name', draft.name || 'Draft ' + (index + 1)));
        row.appendChild(el('span', 'meta', draft.readable === false ? 'unreadable' : (draft.words || 0) + ' words'));
        const up = el('button', '', '\u2191');
        up.type = 'button';
        up.setAttribute('aria-label', 'Move ' + (draft.name || 'draft') + ' earlier');
        up.disabled = position === 0;
        up.addEventListener('click', () => move(position, -1));
        const down = el('button', '', '\u2193');
        down.type = 'button';
        down.setAttribute('aria-label', 'Move ' + (draft.name || 'draft') + ' later');
        down.disabled = position === order.length - 1;
        down.addEventListener('click', () => move(position, 1));
        row.append(up, down);
        list.appendChild(row);
    });
    summary.textContent = drafts.length
        ? drafts.length + ' drafts, oldest first'
        : 'The drafts could not be compared.';
}

window.qmrTimeline = (draftList, diffMap) => {
    drafts = Array.isArray(draftList) ? draftList : [];
    order = drafts.map((_, i) => i);
    Object.assign(diffs, diffMap || {});
    render();
    window.__qmrTimelineShown = true;
};

window.qmrTimelineDiffs = (diffMap) => {
    Object.assign(diffs, diffMap || {});
    render();
};

qmrSend('qeliz://timelineready');
