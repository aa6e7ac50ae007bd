// A folder page's grid functions, for its own controls and for the View menu
// (which calls them by name): the thumbnail width (setTW), the sort (setSort),
// a slideshow over the listed items (toggleSlideshow), a quarter turn of the
// focused item's picture (rotate) and opening the focused item in its
// default application (editFocused). The focused item is the one the keyboard
// or a click last reached in the list, else the one chosen item. Runs in the
// tools bar's script, before the list is parsed: the list is looked up when used.
(function () {
  'use strict';
  var core = window.QmrGridCore;
  var actions = window.QmrFileActionsCore;
  var current = null;   // the focused item (an li of the list)
  var angles = {};      // path: degrees the person turned its picture
  var show = null;      // the slideshow while it is open

  function list() { return document.querySelector('ul.docs'); }
  function items() {
    var ul = list();
    return ul ? Array.prototype.slice.call(ul.children).filter(function (li) { return li.dataset.path; }) : [];
  }
  function pictureOf(li) { return li.querySelector('.pic img'); }
  function say(text) {
    var bar = document.getElementById('toolsbar');
    var status = document.getElementById('toolstatus');
    if (!bar || !status) return;
    status.textContent = text;
    bar.hidden = false;
  }
  function focusable(li) { return li.querySelector('a, input.pick, [tabindex]'); }
  function setCurrent(li) {
    if (current === li) return;
    if (current) current.classList.remove('current');
    current = li;
    if (li) li.classList.add('current');
  }
  // The item the menu's Rotate and Open act on: the slide on show, else the
  // focused item, else the one chosen item.
  function target() {
    if (show) return show.items[show.index];
    if (current && current.isConnected) return current;
    var chosen = document.querySelectorAll('ul.docs input.pick:checked');
    return chosen.length === 1 ? chosen[0].closest('li') : null;
  }

  // ---- width

  function fit(img, angle) {
    if (!img) return;
    if (!angle) { img.style.transform = ''; return; }
    var box = img.parentElement;
    var scale = core.fitScale(angle, box.clientWidth, box.clientHeight, img.offsetWidth, img.offsetHeight);
    img.style.transform = 'rotate(' + angle + 'deg) scale(' + scale.toFixed(3) + ')';
  }
  function refit() {
    items().forEach(function (li) { fit(pictureOf(li), angles[li.dataset.path] || 0); });
  }
  window.setTW = function (value) {
    var w = core.width(value);
    document.documentElement.style.setProperty('--tw', w + 'px');
    var slider = document.getElementById('tw');
    if (slider) slider.value = w;
    refit();
    return w;
  };

  // ---- sort

  // The order the folder walk gave, for "Folder order".
  var found = null;
  function remember() {
    if (found) return;
    found = items();
    found.forEach(function (li, i) { li.dataset.found = i; });
  }
  function facts(li) {
    return { li: li, path: li.dataset.path, name: li.dataset.name, date: li.dataset.date,
             size: li.dataset.size, kind: li.dataset.kind };
  }
  function arrange(order) {
    var ul = list();
    if (!ul) return;
    order.forEach(function (li) { ul.appendChild(li); });
  }
  window.setSort = function (key) {
    remember();
    var sort = core.sortKey(key);
    arrange(core.sorted(items().map(facts), sort).map(function (f) { return f.li; }));
    var choice = document.getElementById('gridsort');
    if (choice) choice.value = sort;
    return sort;
  };
  function folderOrder() {
    remember();
    arrange(items().sort(function (a, b) { return a.dataset.found - b.dataset.found; }));
  }

  // ---- rotate and open

  window.rotate = function (degrees) {
    var li = target();
    if (!li) { say('Choose an item first: move to it with Tab or tick its box.'); return false; }
    var path = li.dataset.path;
    var angle = core.turn(angles[path] || 0, degrees);
    angles[path] = angle;
    li.dataset.rotation = angle;
    fit(pictureOf(li), angle);
    if (show && show.items[show.index] === li) paint();
    return angle;
  };
  window.editFocused = function () {
    var li = target();
    if (!li) { say('Choose an item first: move to it with Tab or tick its box.'); return false; }
    qmrSend(actions.openDefaultAddress(li.dataset.path));
    return true;
  };

  // ---- slideshow

  function part(name) { return show.dialog.querySelector('[data-part=' + name + ']'); }
  function button(label, name, act) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.dataset.part = name;
    b.addEventListener('click', act);
    return b;
  }
  function build() {
    var dialog = document.createElement('div');
    dialog.id = 'slideshow';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-label', 'Slideshow');
    dialog.tabIndex = -1;
    var stage = document.createElement('div');
    stage.className = 'stage';
    stage.dataset.part = 'stage';
    var caption = document.createElement('div');
    caption.className = 'caption';
    var name = document.createElement('span');
    name.dataset.part = 'name';
    var where = document.createElement('span');
    where.dataset.part = 'position';
    where.setAttribute('aria-live', 'polite');
    caption.append(name, where);
    var controls = document.createElement('div');
    controls.className = 'controls';
    controls.append(
      button('Previous', 'previous', function () { go(-1); }),
      button('Pause', 'play', function () { playing(!show.timer); }),
      button('Next', 'next', function () { go(1); }),
      button('Rotate', 'rotate', function () { window.rotate(90); }),
      button('Close', 'close', function () { window.toggleSlideshow(); }));
    dialog.append(stage, caption, controls);
    dialog.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') window.toggleSlideshow();
      else if (e.key === 'ArrowRight') go(1);
      else if (e.key === 'ArrowLeft') go(-1);
      else if (e.key === ' ' && e.target === dialog) playing(!show.timer);
      else return;
      e.preventDefault();
    });
    document.body.appendChild(dialog);
    return dialog;
  }
  function paint() {
    var li = show.items[show.index];
    var stage = part('stage');
    stage.textContent = '';
    var img = pictureOf(li);
    if (img) {
      var big = document.createElement('img');
      big.alt = li.dataset.name;
      big.src = img.src;
      stage.appendChild(big);
      var angle = angles[li.dataset.path] || 0;
      var fitNow = function () {
        var scale = core.fitScale(angle, stage.clientWidth, stage.clientHeight, big.offsetWidth, big.offsetHeight);
        big.style.transform = angle ? 'rotate(' + angle + 'deg) scale(' + scale.toFixed(3) + ')' : '';
      };
      if (big.complete) fitNow(); else big.addEventListener('load', fitNow);
    } else {
      var kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = (li.dataset.kind || 'file').toUpperCase();
      stage.appendChild(kind);
    }
    part('name').textContent = li.dataset.name;
    part('position').textContent = core.position(show.index, show.items.length);
    show.dialog.dataset.path = li.dataset.path;
    setCurrent(li);
  }
  function go(by) {
    show.index = core.step(show.index, by, show.items.length);
    paint();
    if (show.timer) playing(true); // a step by hand starts the wait afresh
  }
  function playing(on) {
    if (show.timer) clearInterval(show.timer);
    show.timer = on ? setInterval(function () { go(1); }, core.SLIDE_SECONDS * 1000) : 0;
    part('play').textContent = on ? 'Pause' : 'Play';
  }
  window.toggleSlideshow = function () {
    if (show) {
      if (show.timer) clearInterval(show.timer);
      show.dialog.hidden = true;
      var back = show.items[show.index];
      show = null;
      if (back && back.isConnected && focusable(back)) focusable(back).focus();
      return false;
    }
    var all = items();
    if (!all.length) return false;
    var dialog = document.getElementById('slideshow') || build();
    var at = all.indexOf(target());
    show = { dialog: dialog, items: all, index: at >= 0 ? at : 0, timer: 0 };
    dialog.hidden = false;
    paint();
    playing(true);
    dialog.focus();
    return true;
  };

  // ---- the page's own controls

  function wire() {
    var ul = list();
    if (ul) {
      ul.addEventListener('focusin', function (e) {
        var li = e.target.closest('li');
        if (li && li.parentNode === ul) setCurrent(li);
      });
    }
    var slider = document.getElementById('tw');
    if (slider) slider.addEventListener('input', function () { window.setTW(slider.value); });
    var choice = document.getElementById('gridsort');
    if (choice) choice.addEventListener('change', function () {
      if (choice.value) window.setSort(choice.value); else folderOrder();
    });
    var start = document.getElementById('slideshow-go');
    if (start) start.addEventListener('click', function () { window.toggleSlideshow(); });
    // Pictures take their size when they arrive; a turned one fits again.
    window.addEventListener('load', refit);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();
