// The inputs of a tool page, from its address: the light or dark theme, and
// every element with a `data-item` attribute shows that query item's value
// (as text; elements whose item is absent are hidden).
const params = new URLSearchParams(location.search);
document.documentElement.dataset.theme = params.get('theme') === 'dark' ? 'dark' : 'light';
for (const element of document.querySelectorAll('[data-item]')) {
    const value = params.get(element.dataset.item);
    element.textContent = value || '';
    if (!value) element.closest('[data-row]')?.setAttribute('hidden', '');
}
