#include "app/review/core/ThemeSelftestScript.h"

// The block runs from "const PT_KEY =" up to, but not including, "function applyPTheme(", so
// world() supplies an empty applyPTheme and its own PT_SEQ. These markers, the DERIVE line and the
// wiring phrases must match reader.html character for character; even a change of spacing there
// needs the same change here. In the expected values "night/true" means night pages picked by
// hand, and "named" means the audit returned a non-empty reason. The cyclePTheme check counts
// occurrences: two of them split the page into three pieces, and 3 - 1 = 2, so a third use
// anywhere fails.
const char* const kThemePageChecks = R"JS((function () {
  var checks = [];
  function add(name, got, want) { checks.push({name: name, got: String(got), want: String(want)}); }
  function holds(text) { return SRC.indexOf(text) > 0; }
  var start = SRC.indexOf('const PT_KEY =');
  var end = start < 0 ? -1 : SRC.indexOf('function applyPTheme(', start);
  if (start < 0 || end < 0) return JSON.stringify({fatal: 'theme block not found in reader.html'});
  var block = SRC.slice(start, end);
  var DERIVE = "if(PT_MODE === 'system') pTheme = ptSchemeTheme();";

  // A world: the block with stand-ins for what the page gives it.
  function world(blk, mode, chrome, seed, stored) {
    var store = {};
    if (stored) store['qmrPT:/tmp/doc.pdf'] = stored;
    var localStorage = {
      getItem: function (k) { return Object.prototype.hasOwnProperty.call(store, k) ? store[k] : null; },
      setItem: function (k, v) { store[k] = String(v); }
    };
    var document = {documentElement: {dataset: {theme: chrome}}, getElementById: function () { return null; }};
    var params = {get: function (k) { return k === 'ptmode' ? mode : k === 'ptheme' ? (seed || null) : null; }};
    var make = new Function('localStorage', 'revealTarget', 'pdfPath', 'params', 'window', 'document',
      "const PT_SEQ=['day','night','sepia']; function applyPTheme(){}\n" + blk + '\n' +
      'return {theme: function () { return pTheme; }, byHand: function () { return ptByHand; },' +
      ' chrome: function (t) { document.documentElement.dataset.theme = t; ptFollowScheme(); },' +
      ' pick: function (t) { pTheme = t; ptByHand = true; ptSave(); },' +
      ' def: function () { return ptDefaultTheme(); },' +
      ' night: function (on) { window.__qmrNightPages(on); },' +
      ' verdict: function (c, s, d) { return ptAuditVerdict(c, s, d); }};');
    return make(localStorage, {}, '/tmp/doc.pdf', params, {}, document);
  }
  function both(w) { return w.theme() + '/' + w.byHand(); }
  function named(v) { return v ? 'named' : 'empty'; }
  var w;

  w = world(block, 'system', 'light', 'night');
  add('INCIDENT: a night seed from last night loses to a light chrome', w.theme(), 'day');
  w = world(block, 'system', 'dark', null);
  add('a dark chrome with no seed still gives night pages', w.theme(), 'night');
  w = world(block, 'system', 'light', null);
  w.chrome('dark');
  add('the chrome going dark carries the pages', w.theme(), 'night');
  w.chrome('light');
  add('and the chrome going light brings them back', w.theme(), 'day');
  w = world(block, 'system', 'light', null);
  w.pick('night');
  w.chrome('light');
  add('the same scheme stated again leaves a hand pick alone', both(w), 'night/true');
  w.chrome('dark');
  add('the desktop really switching ends the hand pick', both(w), 'night/false');
  w.chrome('light');
  add('and the pages follow again afterwards', both(w), 'day/false');
  w = world(block, 'system', 'light', null);
  w.pick('sepia');
  w.night(false);
  add('the shell restating day leaves a hand-picked Sepia alone', w.theme(), 'sepia');
  w.night(true);
  add('the shell stating night ends it', both(w), 'night/false');

  w = world(block, 'system', 'light', 'night');
  add('VERDICT control: day pages, light chrome, light desktop agree', named(w.verdict('light', 'light', false)), 'empty');
  add('VERDICT: a chrome the app does not resolve is named', named(w.verdict('dark', 'light', false)), 'named');
  add('VERDICT: an unset chrome is named', named(w.verdict('', 'light', false)), 'named');
  add('VERDICT: day pages on a dark desktop are named', named(w.verdict('dark', 'dark', true)), 'named');
  w.pick('night');
  add('VERDICT control: a hand-picked Night on a light desktop is a choice', named(w.verdict('light', 'light', false)), 'empty');
  w = world(block, 'perfile', 'light', null, 'night');
  add('VERDICT control: a Night remembered for the file is the per-file feature', named(w.verdict('light', 'light', false)), 'empty');
  w = world(block, 'perfile', 'light', 'night');
  add('VERDICT: in per-file mode a leftover schedule seed with nothing chosen is named', named(w.verdict('light', 'light', false)), 'named');

  w = world(block, 'system', 'light', null, 'night');
  add('a per-file row never counts as a hand pick while following the desktop', both(w), 'day/false');
  w = world(block, 'system', 'light', 'night');
  add('Reset view goes to the scheme now, not the seed', w.def(), 'day');
  w = world(block, 'system', 'light', null, 'night');
  add('a per-file row is ignored while following the desktop', w.theme(), 'day');
  w = world(block, 'perfile', 'light', 'night');
  add('CONTROL per-file: the schedule seed still applies', w.theme(), 'night');
  w = world(block, 'perfile', 'light', null, 'sepia');
  add('CONTROL per-file: a remembered theme still wins', both(w), 'sepia/true');
  w = world(block, 'perfile', 'light', 'night');
  w.night(false);
  add('CONTROL per-file: Reset view follows the schedule now', w.def(), 'day');

  // The decoy: the block as it was before the derive line, which must
  // reproduce the incident, or the checks above prove nothing.
  if (block.indexOf(DERIVE) < 0) {
    add('DECOY planted', 'derive line not found', 'found');
  } else {
    w = world(block.replace(DERIVE, ''), 'system', 'light', 'night');
    add('DECOY: the old rule reproduces the incident', w.theme(), 'night');
    add('DECOY: and the audit names it (the 3:42pm state)',
        w.verdict('light', 'light', false).indexOf('pages are night') >= 0, 'true');
  }

  add('WIRING: an observer carries chrome writes to the pages', holds('new MutationObserver(ptFollowScheme)'), 'true');
  add('WIRING: the per-file view never restores a theme while following the desktop', holds("PT_MODE!=='system'&&st.ptheme"), 'true');
  add('WIRING: the per-file view never stores one either', holds("ptheme:(PT_MODE==='system'?'day':pTheme)"), 'true');
  add('WIRING: the shell can state the scheme after a load', holds('window.__qmrScheme ='), 'true');
  add('WIRING: the audit reads, repairs and reads back in one call',
      holds('window.__qmrThemeAudit =') && holds('still: why ? ptAuditVerdict(after.chrome'), 'true');
  add('CONTROL: the theme button still cycles the reading theme', holds('b.onclick=cyclePTheme'), 'true');
  add('NO T KEY: the page-theme cycle is wired to its button and nowhere else', SRC.split('cyclePTheme').length - 1, 2);
  add('NO T KEY: Reading Mode has no bare-T theme key either', SRC.indexOf("case 't': case 'T':"), -1);
  return JSON.stringify({checks: checks});
})())JS";
