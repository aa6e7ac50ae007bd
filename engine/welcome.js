// The welcome page: the recent documents and folders, the pinned libraries and
// the ways to start. The native side puts the data in window globals
// (QMR_BRAND, QMR_PINS, QMR_RECENTS, QMR_NOTE, ...) before this script runs.
(function () {
  'use strict';
  var brand = window.QMR_BRAND || { name: 'Quillmar', tagline: '' };
  var pins = Array.isArray(window.QMR_PINS) ? window.QMR_PINS : [];
  var recents = Array.isArray(window.QMR_RECENTS) ? window.QMR_RECENTS.slice(0, 12) : [];

  var style = document.createElement('style');
  style.textContent = [
    ':root{--ink:#2b2620;--muted:#7a7064;--card:rgba(255,255,255,.78);--line:#e4dccd;--accent:#b5651d}',
    ':root[data-theme=dark]{--ink:#ececef;--muted:#9a9aa2;--card:rgba(40,40,44,.85);--line:#3a3a40;--accent:#7ab0ff;--bg1:#1f1f22;--bg2:#151517}',
    'body{color:var(--ink);font:14px/1.45 "Inter",system-ui,sans-serif}',
    'main{max-width:880px;margin:0 auto;padding:48px 32px}',
    'h1{font-size:30px;font-weight:600;margin:0}',
    '.tagline{color:var(--muted);margin:4px 0 28px}',
    '.note{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 14px;margin-bottom:20px}',
    '.starts{display:flex;gap:10px;flex-wrap:wrap;margin-bottom:30px}',
    'button{font:inherit;color:var(--ink);background:var(--card);border:1px solid var(--line);border-radius:10px;padding:9px 14px;cursor:pointer}',
    'button:focus-visible,a:focus-visible{outline:2px solid var(--accent);outline-offset:2px}',
    '.cols{display:grid;grid-template-columns:2fr 1fr;gap:28px}',
    'h2{font-size:12px;font-weight:600;letter-spacing:.06em;text-transform:uppercase;color:var(--muted);margin:0 0 8px}',
    'ul{list-style:none;margin:0;padding:0}',
    'li{display:flex;align-items:center;gap:8px;border-bottom:1px solid var(--line)}',
    'li a{flex:1;color:var(--ink);text-decoration:none;padding:7px 2px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}',
    'li.missing a{color:var(--muted);text-decoration:line-through}',
    'li .kind{font-size:11px;color:var(--muted)}',
    'li button{padding:1px 7px;font-size:12px}',
    '.empty{color:var(--muted)}',
    '.hint{color:var(--muted);font-size:12px;margin-top:26px}',
    '.keep{color:var(--muted);font-size:12px;display:flex;align-items:center;gap:10px;flex-wrap:wrap}',
    '.keep button{padding:3px 10px;font-size:12px}',
    '.tabs{display:flex;gap:4px;margin-bottom:22px;border-bottom:1px solid var(--line)}',
    '.tabs button{border:none;background:none;border-radius:8px 8px 0 0;padding:7px 14px;color:var(--muted)}',
    '.tabs button[aria-selected=true]{color:var(--ink);box-shadow:inset 0 -2px 0 var(--accent)}',
    '.tools{display:grid;grid-template-columns:1fr 1fr;gap:12px}',
    '.tools button{text-align:left;padding:14px 16px}',
    '.tools button span{display:block;color:var(--muted);font-size:12px;margin-top:3px}',
    '[hidden]{display:none!important}'
  ].join('\n');
  document.head.appendChild(style);

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function send(address) { location.href = address; }

  function startButton(label, act) {
    var b = el('button', '', label);
    b.type = 'button';
    b.addEventListener('click', act);
    return b;
  }

  // A list of links: each item opens with its own command; `extra(item)`
  // may add a control after the link.
  function linkList(id, items, emptyText, address, cls, extra) {
    var ul = el('ul');
    ul.id = id;
    if (!items.length) ul.appendChild(el('li', 'empty', emptyText));
    items.forEach(function (item) {
      var li = el('li', cls(item));
      var a = el('a', '', item.name);
      a.href = '#';
      a.title = item.path;
      a.addEventListener('click', function (e) {
        e.preventDefault();
        send(address(item));
      });
      li.append(a, extra(item));
      ul.appendChild(li);
    });
    return ul;
  }

  function recentList() {
    return linkList('recents', recents, 'Documents you open appear here.',
      function (item) { return 'qeliz://openrecent?path=' + encodeURIComponent(item.path); },
      function (item) { return item.missing ? 'missing' : ''; },
      function (item) { return el('span', 'kind', item.kind === 'folder' ? 'Folder' : ''); });
  }

  function pinList(list) {
    return linkList('pins', list, 'Pin a folder to keep it here.',
      function (pin) { return 'qeliz://openroot?path=' + encodeURIComponent(pin.path); },
      function () { return ''; },
      function (pin) {
        var unpin = el('button', '', '✕');
        unpin.type = 'button';
        unpin.setAttribute('aria-label', 'Unpin ' + pin.name);
        unpin.addEventListener('click', function () { send('qeliz://unpin?path=' + encodeURIComponent(pin.path)); });
        return unpin;
      });
  }

  var main = el('main');
  main.id = 'qmrWelcome';
  main.appendChild(el('h1', '', brand.name));
  main.appendChild(el('p', 'tagline', brand.tagline || ''));
  if (window.QMR_NOTE) main.appendChild(el('div', 'note', window.QMR_NOTE));
  // Two tabs: where to start (recent and pinned) and the tools.
  var start = el('section');
  start.id = 'tab-start';
  var starts = el('div', 'starts');
  starts.append(
    startButton('Open…', function () { send('qeliz://openanother'); }),
    startButton('Review a folder…', function () { send('qeliz://histbrowse'); }),
    startButton('Read a document…', function () { send('qeliz://read'); }),
    startButton('Compare drafts on a timeline', function () { send('qeliz://drafttimeline'); })
  );
  start.appendChild(starts);
  var cols = el('div', 'cols');
  var left = el('section');
  left.setAttribute('aria-label', 'Recent');
  left.append(el('h2', '', 'Recent'), recentList());
  var right = el('section');
  right.setAttribute('aria-label', 'Pinned');
  right.append(el('h2', '', 'Pinned'), pinList(pins));
  cols.append(left, right);
  start.appendChild(cols);
  start.appendChild(el('p', 'hint', 'Open documents with ' + (window.QMR_ACCEL_OPEN || 'Ctrl+O') +
    '. A whole folder opens with Review a folder…'));

  // The tabs open at Quit come back at the next start only when asked for;
  // the application answers with the new state.
  var keepOn = false;
  var keep = el('p', 'keep');
  keep.id = 'keepTabs';
  var keepText = el('span');
  var keepButton = startButton('', function () {
    send('qeliz://keepwindows?on=' + (keepOn ? '0' : '1'));
  });
  keep.append(keepText, keepButton);
  function showKeep(on) {
    keepOn = on === true;
    keepText.textContent = keepOn
      ? 'The tabs open when you quit come back when ' + brand.name + ' starts again.'
      : 'The tabs open when you quit are not brought back at the next start.';
    keepButton.textContent = keepOn ? 'Stop Reopening Tabs' : 'Reopen Tabs at Start';
  }
  showKeep(window.QMR_KEEP_WINDOWS);
  start.appendChild(keep);

  function toolButton(label, about, address) {
    var b = startButton(label, function () { send(address); });
    b.appendChild(el('span', '', about));
    return b;
  }
  var tools = el('section', 'tools');
  tools.id = 'tab-tools';
  tools.append(
    toolButton('Compare documents…', 'Two versions side by side, with every change listed.', 'qeliz://compare'),
    toolButton('Visual compare…', 'Two PDFs laid over each other, page by page.', 'qeliz://pickvisualcompare'),
    toolButton('Draft timeline', 'The drafts of a document in the order they were written.', 'qeliz://drafttimeline'),
    toolButton('Review a folder…', 'Every document of a folder, with its history.', 'qeliz://histbrowse'),
    // A folder chosen for a review in one of its modes.
    toolButton('Browse / compare a set…', 'The documents of a folder, to flip through and compare.', 'qeliz://browse'),
    toolButton('Compare versions…', 'The versions of one document in a folder, to pick the best.', 'qeliz://versions'),
    toolButton('Sort a pile…', 'The photos of a folder, each kept or set aside.', 'qeliz://sort'),
    toolButton('Rank by focus…', 'The documents of a folder, most relevant first.', 'qeliz://rank'),
    toolButton('Light or dark', 'Switch the whole application to the other appearance.', 'qeliz://appearance'),
    toolButton('Settings…', 'Appearance, opening and the other choices.', 'qeliz://prefs')
  );
  // Redaction is a module of some brands only, as in the main menu.
  if (brand.modules && brand.modules.redact === true)
    tools.appendChild(toolButton('Redact a document…', 'Text burned out and metadata stripped, in a copy.', 'qeliz://redact'));

  var tabBar = el('div', 'tabs');
  tabBar.setAttribute('role', 'tablist');
  var panes = { start: start, tools: tools };
  var tabButtons = {};
  function setTab(name) {
    if (!panes[name]) return;
    Object.keys(panes).forEach(function (key) {
      panes[key].hidden = key !== name;
      tabButtons[key].setAttribute('aria-selected', key === name ? 'true' : 'false');
    });
  }
  [['start', 'Start'], ['tools', 'Tools']].forEach(function (tab) {
    var b = startButton(tab[1], function () { setTab(tab[0]); });
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-controls', panes[tab[0]].id);
    panes[tab[0]].setAttribute('role', 'tabpanel');
    tabButtons[tab[0]] = b;
    tabBar.appendChild(b);
  });
  main.append(tabBar, start, tools);
  setTab('start');
  document.body.appendChild(main);

  // The application pushes the pins whenever they change.
  window.qmrSetPinned = function (list) {
    var fresh = pinList(Array.isArray(list) ? list : []);
    var old = document.getElementById('pins');
    old.parentNode.replaceChild(fresh, old);
  };
  window.qmrKeepWindows = showKeep;
  window.QuillmarWelcome = { _setTab: setTab };
  window.__qmrWelcomeReady = true;
})();
