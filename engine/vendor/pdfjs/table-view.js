// The DOM side shared by the grid and office views: one table of texts with
// column letters above and row numbers beside, built with textContent only.
export function renderTable(box, columns, rows) {
    const table = document.createElement('table');
    const head = table.createTHead().insertRow();
    head.append(document.createElement('th'));
    for (const name of columns) {
        const th = document.createElement('th');
        th.scope = 'col';
        th.textContent = name;
        head.append(th);
    }
    const body = table.createTBody();
    rows.forEach((cells, i) => {
        const tr = body.insertRow();
        const th = document.createElement('th');
        th.scope = 'row';
        th.textContent = String(i + 1);
        tr.append(th);
        for (const text of cells) tr.insertCell().textContent = text;
    });
    box.replaceChildren(table);
}

export function applyTheme() {
    const theme = new URLSearchParams(location.search).get('theme');
    document.documentElement.dataset.theme = theme === 'dark' ? 'dark' : 'light';
}
