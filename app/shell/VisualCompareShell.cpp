/*
 * Shows two documents page by page with their differences. openVisualCompareDocs counts the use,
 * records both paths, has the HTML page written and loads it into a tab. visualDiffPage fills the
 * template with the two paths and names, and writeVisualDiffPage stores the result under kArchive.
 * From then on the page's script takes over: it asks for each page by navigating to a
 * custom-scheme address and expects the answer through window.qmrVisualDiff.
 */
#include "app/shell/VisualCompareShell.h"

#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ReviewOpenTab.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Digest.h"
#include "platform/url/UrlComponents.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace VisualCompareShell {

// The policy admits only inline script and style and data: images, so page pictures must arrive
// inside the answers as base64 PNG. go shows a page from the cache or asks for it; qmrVisualDiff
// stores each answer under r.page and, outside a scan, shows it only if that page is still
// current. Next change scans forward one request at a time: from page 1, with 2 identical and 3
// changed, it asks for 2, then 3, then goes to 3. During a scan, answers for other pages are
// cached but do not move it.
const char* const kVisualDiffHTML = R"QMHTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; frame-src 'none'; child-src 'none'; object-src 'none'">
<script>document.documentElement.setAttribute('data-theme',window.matchMedia('(prefers-color-scheme: dark)').matches?'dark':'light');</script>
<title>Visual compare</title>
<style>
:root{--bg:#f3f1ec;--bar:#fbfaf6;--line:#e2dccf;--text:#1b1a17;--muted:#6b6455;--chg:#D8362B;--btn:#fff;--btnh:#efebe2;--sel:#1b1a17;--seltext:#fbfaf6;--paper:#fff;color-scheme:light}
[data-theme=dark]{--bg:#18191b;--bar:#232427;--line:#3a3b3f;--text:#ececea;--muted:#a29c8f;--chg:#E5685E;--btn:#2c2d31;--btnh:#36373b;--sel:#ececea;--seltext:#18191b;color-scheme:dark}
html,body{margin:0;height:100%;background:var(--bg);color:var(--text);font:13px/1.4 system-ui,Cantarell,"Noto Sans",sans-serif}
body{display:flex;flex-direction:column}
#bar{display:flex;align-items:center;gap:10px;padding:8px 14px;background:var(--bar);border-bottom:1px solid var(--line);flex-wrap:wrap}
#names{flex:1 1 240px;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-weight:600}
#names .vs{color:var(--muted);font-weight:400;margin:0 6px}
button{font:inherit;color:var(--text);background:var(--btn);border:1px solid var(--line);border-radius:6px;padding:3px 10px;cursor:pointer}
button:hover{background:var(--btnh)}
button:focus-visible{outline:2px solid var(--chg);outline-offset:1px}
#pagelabel{min-width:64px;text-align:center;font-variant-numeric:tabular-nums}
#change{min-width:110px;color:var(--muted)}
#change b{color:var(--chg)}
#seg{display:inline-flex;border:1px solid var(--line);border-radius:6px;overflow:hidden}
#seg button{border:0;border-radius:0;padding:3px 12px}
#seg button[aria-pressed=true]{background:var(--sel);color:var(--seltext)}
#stage{flex:1;overflow:auto;display:flex;justify-content:center;align-items:flex-start;padding:18px;position:relative}
#stage img{max-width:100%;height:auto;background:var(--paper);box-shadow:0 1px 6px rgba(0,0,0,.25)}
#stage img[hidden],#msg[hidden],#note[hidden]{display:none}
#msg{position:absolute;top:40%;left:0;right:0;text-align:center;color:var(--muted);font-size:15px}
#note{position:fixed;bottom:44px;left:50%;transform:translateX(-50%);background:var(--sel);color:var(--seltext);padding:6px 14px;border-radius:14px}
#legend{padding:6px 14px;color:var(--muted);border-top:1px solid var(--line);background:var(--bar);display:flex;align-items:center;gap:8px}
#swatch{display:inline-block;width:12px;height:12px;border-radius:2px;background:var(--chg)}
</style></head><body>
<div id="bar" role="toolbar" aria-label="Visual compare">
<div id="names"><span id="nameA"></span><span class="vs">vs</span><span id="nameB"></span></div>
<button id="prev" type="button" aria-label="Previous page" title="Previous page">&lsaquo;</button>
<span id="pagelabel">&ndash; / &ndash;</span>
<button id="next" type="button" aria-label="Next page" title="Next page">&rsaquo;</button>
<button id="nextchange" type="button">Next change &rarr;</button>
<span id="change" role="status"></span>
<div id="seg" role="group" aria-label="Show"><button type="button" data-mode="diff" aria-pressed="true">Diff</button><button type="button" data-mode="a" aria-pressed="false">A</button><button type="button" data-mode="b" aria-pressed="false">B</button></div>
</div>
<div id="stage"><img id="img-diff" alt="Page B with the changes from A highlighted" hidden><img id="img-a" alt="Page of A" hidden><img id="img-b" alt="Page of B" hidden><div id="msg">Rendering&hellip;</div><div id="note" role="status" hidden></div></div>
<div id="legend"><span id="swatch"></span>highlighted regions changed from A to B</div>
<script>
(function(){
var A=__A__,B=__B__,NAMEA=__NAMEA__,NAMEB=__NAMEB__;
var cache={},cur=1,total=null,mode='diff',scanning=false,scanAt=0;
function $(id){return document.getElementById(id);}
var imgs={diff:$('img-diff'),a:$('img-a'),b:$('img-b')};
$('nameA').textContent=NAMEA;$('nameA').title=A;
$('nameB').textContent=NAMEB;$('nameB').title=B;
function ask(p){location.href='qeliz://visualdiff?page='+p+'&a='+encodeURIComponent(A)+'&b='+encodeURIComponent(B);}
function message(text){var m=$('msg');m.textContent=text||'';m.hidden=!text;}
function note(text){var n=$('note');n.textContent=text;n.hidden=!text;}
function noMoreChanges(){note(cache[cur]&&changed(cache[cur])?'This is the last change.':'No further changes');}
function pageLabel(){$('pagelabel').textContent=cur+' / '+(total===null?'\u2013':total);}
function setImage(el,data){if(data)el.src='data:image/png;base64,'+data;else el.removeAttribute('src');}
function applyMode(){
  for(var k in imgs)imgs[k].hidden=(k!==mode)||!imgs[k].getAttribute('src');
  var bs=document.querySelectorAll('#seg button');
  for(var i=0;i<bs.length;i++)bs[i].setAttribute('aria-pressed',bs[i].getAttribute('data-mode')===mode?'true':'false');
}
function setMode(m){mode=m;applyMode();}
function changeLabel(r){
  var c=$('change');c.textContent='';
  function bold(t){var b=document.createElement('b');b.textContent=t;c.appendChild(b);}
  if(r.added&&r.removed){c.textContent='not drawn';return;}
  if(r.added){bold('page added');return;}
  if(r.removed){bold('page removed');return;}
  var n=Math.round((r.frac||0)*100);
  if(n>0){bold(n+'%');c.appendChild(document.createTextNode(' changed'));}
  else c.textContent='identical';
}
function show(r){
  setImage(imgs.diff,r.overlay);setImage(imgs.a,r.a);setImage(imgs.b,r.b);
  pageLabel();changeLabel(r);applyMode();
  message(r.added&&r.removed?'Could not draw page '+r.page+' of either document.':'');
}
function go(p){
  if(p<1||(total!==null&&p>total))return;
  if(p!==cur)note('');
  cur=p;pageLabel();
  if(cache[p]){show(cache[p]);return;}
  for(var k in imgs){imgs[k].removeAttribute('src');imgs[k].hidden=true;}
  $('change').textContent='';
  message('Rendering page '+p+'\u2026');
  ask(p);
}
function changed(r){return r.frac>0||!!r.added||!!r.removed;}
function endScan(){scanning=false;if(cache[cur])show(cache[cur]);}
function scanFrom(p){
  for(;;){
    if(total!==null&&p>total){endScan();noMoreChanges();return;}
    var r=cache[p];
    if(!r)break;
    if(changed(r)){endScan();go(p);return;}
    p++;
  }
  scanAt=p;ask(p);
}
function nextChange(){
  if(scanning)return;
  if(total!==null&&cur>=total){noMoreChanges();return;}
  scanning=true;message('Scanning for changes\u2026');
  scanFrom(cur+1);
}
window.qmrVisualDiff=function(r){
  if(!r||typeof r.page!=='number')return;
  cache[r.page]=r;
  if(typeof r.total==='number')total=r.total;
  if(scanning){if(r.page===scanAt){if(changed(r)){endScan();go(r.page);}else scanFrom(r.page+1);}return;}
  if(r.page===cur)show(r);else pageLabel();
};
$('prev').addEventListener('click',function(){go(cur-1);});
$('next').addEventListener('click',function(){go(cur+1);});
$('nextchange').addEventListener('click',nextChange);
var segs=document.querySelectorAll('#seg button');
for(var i=0;i<segs.length;i++)segs[i].addEventListener('click',function(e){setMode(e.currentTarget.getAttribute('data-mode'));});
document.addEventListener('keydown',function(e){
  if(e.altKey||e.ctrlKey||e.metaKey)return;
  var onButton=e.target&&e.target.tagName==='BUTTON';
  if(e.key==='ArrowLeft'){go(cur-1);e.preventDefault();}
  else if(e.key==='ArrowRight'||(e.key===' '&&!onButton)){go(cur+1);e.preventDefault();}
  else if(e.key==='1')setMode('diff');
  else if(e.key==='2')setMode('a');
  else if(e.key==='3')setMode('b');
});
go(1);
})();
</script>
</body></html>
)QMHTML";

namespace {

} // namespace

// Copies the template into a new string and swaps in a value wherever a placeholder stands. A file
// named __B__.pdf therefore comes through intact as the value of __NAMEA__, where repeated search
// and replace would put the second path inside it.
std::string visualDiffPage(const std::string& a, const std::string& b) {
    // The placeholders stand bare in the script (var A=__A__), so each value must be a complete
    // script literal, quotes and escapes included; a plain path would break the script. The full
    // paths go back in the requests and serve as tooltips, the last components are the visible
    // names. No placeholder is the start of another, so their order here does not matter.
    const std::array<std::pair<std::string_view, std::string>, 4> values{{
        {"__NAMEA__", platform::scriptValue(platform::Paths::lastPathComponent(a))},
        {"__NAMEB__", platform::scriptValue(platform::Paths::lastPathComponent(b))},
        {"__A__", platform::scriptValue(a)},
        {"__B__", platform::scriptValue(b)},
    }};
    // One pass over the template: a value put in is never searched again.
    const std::string_view text = kVisualDiffHTML;
    std::string page;
    // Only an estimate: each path goes in once whole and once as its last component, so at most
    // twice its length before quoting and escaping. The string grows by itself if that is too
    // little.
    page.reserve(text.size() + a.size() * 2 + b.size() * 2);
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        // A cheap test that spares other positions the four comparisons, since a placeholder
        // begins with two underscores. Near the end, compare takes just the characters left, so a
        // partial match fails rather than reading past the text.
        if (text.compare(at, 2, "__") == 0) {
            for (const auto& [placeholder, value] : values) {
                if (text.compare(at, placeholder.size(), placeholder) == 0) {
                    page += value;
                    // Steps over the placeholder in the template, 9 characters for __NAMEA__ and 5
                    // for __A__, so the scan goes on with the text after it and not with the value
                    // just added.
                    at += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) page += text[at++];
    }
    return page;
}

std::string writeVisualDiffPage(const std::string& a, const std::string& b) {
    platform::Paths::makePrivateFolder(kArchive);
    // A random UUID gives each comparison its own file, so opening another does not overwrite the
    // page an earlier tab has loaded; the leading dot hides it in ordinary folder listings.
    std::string path = (fs::path(kArchive) / (".vdiff-" + platform::crypto::randomUUID() + ".html")).string();
    // The private file mode matters because the page carries the full paths of both documents.
    qmrWriteAtomic(visualDiffPage(a, b), path, "visual compare page",
                   platform::Paths::kPrivateFileMode);
    return path;
}

// The page is written before a tab is asked for, but the tab's flags and paths are set only once a
// controller is known, so a comparison that finds none leaves them alone.
void openVisualCompareDocs(OpenRoutesHost& host, OpenDestinations& destinations, const std::string& a,
                           const std::string& b) {
    Stats::record("doc.compare");
    destinations.recordRecent({a, b});
    const std::string page = writeVisualDiffPage(a, b);
    auto tab = OpeningRoutes(host, destinations).targetTab();
    // The cast gives null for a null tab as well as for a tab of another kind, so the one check on
    // controller covers no tab, the wrong kind and a tab without a controller.
    auto review = std::dynamic_pointer_cast<ReviewOpenTab>(tab);
    auto controller = review ? review->controller() : nullptr;
    if (!controller) {
        qmrReaderLog("visual compare: no review window to show " + platform::Paths::lastPathComponent(a) + " and " + platform::Paths::lastPathComponent(b));
        return;
    }
    tab->setHasContent(true);
    tab->setIsReader(false);
    // The tab stands for the two documents, not for the generated page, whose path goes only to
    // the controller; any earlier set of paths is cleared.
    tab->setSourcePaths({a, b});
    tab->setSetPaths({});
    controller->loadPage(platform::fileURLForPath(page));
    // A window id of 0 is taken as no window, and then the page loads without anything being
    // brought forward.
    if (tab->windowId() != 0) tab->makeKeyAndOrderFront();
}

} // namespace VisualCompareShell
