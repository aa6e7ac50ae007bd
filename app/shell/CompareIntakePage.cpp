#include "app/shell/CompareIntakePage.h"

#include "app/support/GeneratedPages.h"
#include "platform/ScriptValue.h"

#include <filesystem>

namespace {

// The template is built from this constant and the prefill searches for the same constant, so the
// two stay in step. The text must not appear anywhere else in the page, since every occurrence is
// replaced.
const char* const kStateLine = "var S={a:null,b:null};";
const char* const kReadyLine = "window.__intakeReady=true;";

std::string buildTemplate() {
    std::string page = inlinePageHead("Compare documents");
    // The head is still open at this point; the style block is added and then the head is closed.
    // The name is laid out right to left so that an overlong one loses its beginning and keeps its
    // extension visible, while the inner span keeps the letters in normal order.
    page += R"CSS(<style>
:root{--bg:#F7F5EF;--panel:#FBFAF6;--line:#E2DCCF;--text:#1B1A17;--muted:#6B6455;--dim:#8A8271;--gold:#C8A872;--gold2:#B8912F;--red:#B3402F}
html,body{height:100%;margin:0}
body{background:var(--bg);color:var(--text);font:14px/1.45 system-ui,-apple-system,"Segoe UI",Cantarell,sans-serif;display:flex;align-items:center;justify-content:center}
main{width:min(760px,92vw);text-align:center}
h1{font-family:Cambria,"Big Caslon","Hoefler Text",Georgia,serif;font-weight:600;font-size:34px;margin:0 0 8px}
.sub{color:var(--muted);margin:0 0 30px}
.row{display:flex;align-items:center;gap:14px}
.slot{flex:1;min-width:0;position:relative;box-sizing:border-box;height:190px;border:2px dashed var(--line);border-radius:16px;background:var(--panel);display:flex;flex-direction:column;align-items:center;justify-content:center;padding:18px;cursor:pointer;outline:none}
.slot:hover,.slot:focus-visible{border-color:var(--gold)}
.slot.filled{border-style:solid;border-color:var(--gold);background:#FBF6EA}
.tag{position:absolute;top:12px;left:14px;font-size:11px;letter-spacing:.08em;color:var(--dim);font-weight:600}
.big{font-size:16px;font-weight:600;max-width:100%}
.name{display:block;max-width:100%;overflow:hidden;white-space:nowrap;text-overflow:ellipsis;direction:rtl}
.name>span{direction:ltr;unicode-bidi:embed}
.hint{color:var(--dim);font-size:13px;margin-top:6px}
.rm{position:absolute;top:8px;right:10px;border:0;background:none;color:var(--dim);font:12px system-ui,sans-serif;cursor:pointer;padding:4px 6px;border-radius:6px}
.rm:hover,.rm:focus-visible{color:var(--red)}
.swap{flex:none;width:42px;height:42px;border-radius:50%;border:1px solid var(--line);background:var(--panel);color:var(--muted);font-size:18px;cursor:pointer}
.swap:hover,.swap:focus-visible{border-color:var(--gold);color:var(--gold2)}
.go{margin-top:28px;min-width:180px;padding:12px 28px;border-radius:12px;border:0;font-size:15px;font-weight:600;background:var(--line);color:var(--dim);cursor:default}
.go.ready{background:var(--gold);color:#1B1A17;cursor:pointer}
.go.ready:hover,.go.ready:focus-visible{background:var(--gold2);color:#fff}
.note{margin-top:16px;color:var(--dim);font-size:12px}
</style></head>
<body><main>
<h1>Compare documents</h1>
<p class="sub">See both versions side by side with every change marked on the real pages. PDF, Word, or text.</p>
<div class="row">
<div class="slot" id="slot-a" role="button" tabindex="0" aria-label="Older document (A)"></div>
<button class="swap" id="swap" type="button" title="Swap sides" aria-label="Swap sides">&#8644;</button>
<div class="slot" id="slot-b" role="button" tabindex="0" aria-label="Newer document (B)"></div>
</div>
<button class="go" id="go" type="button" aria-disabled="true">Compare</button>
<div class="note"><svg class="lock" viewBox="0 0 10 12" width="9" height="11" aria-hidden="true"><path d="M2.5 5.5V3.5a2.5 2.5 0 0 1 5 0v2" fill="none" stroke="currentColor" stroke-width="1.4"/><rect x="0.5" y="5" width="9" height="7" rx="1.5" fill="currentColor"/></svg> Compared on your computer.</div>
</main>
<script>
(function(){
)CSS";
    page += kStateLine;
    // draw() rebuilds a slot's contents, so the remove button gets a new listener each time, while
    // the slot's own listeners are attached once. Remove stops the click from reaching the slot,
    // which would open the chooser, and the key handler ignores keys pressed on that button for
    // the same reason. The Compare button is only marked aria-disabled and still receives clicks,
    // so its handler tests ready() itself. Paths are percent-encoded so that an "&" in a name
    // cannot split the query.
    page += R"JS(
var WORD={a:"older",b:"newer"},TAG={a:"A &middot; OLDER",b:"B &middot; NEWER"};
function esc(t){return String(t).replace(/&/g,"&amp;").replace(/</g,"&lt;").replace(/>/g,"&gt;").replace(/"/g,"&quot;")}
function draw(side){
  var el=document.getElementById("slot-"+side),v=S[side];
  if(v){
    el.className="slot filled";
    el.innerHTML='<span class="tag">'+TAG[side]+'</span><button class="rm" type="button" aria-label="Remove">&#10005; remove</button>'+
      '<span class="big name" title="'+esc(v.path)+'"><span>'+esc(v.name)+'</span></span><span class="hint">drop or click to choose a different file</span>';
    el.querySelector(".rm").addEventListener("click",function(e){e.stopPropagation();S[side]=null;render();});
  }else{
    el.className="slot";
    el.innerHTML='<span class="tag">'+TAG[side]+'</span><span class="big">Drop the '+WORD[side]+' document here</span><span class="hint">or click to choose</span>';
  }
}
function ready(){return !!(S.a&&S.b)}
function render(){
  draw("a");draw("b");
  var go=document.getElementById("go");
  go.className=ready()?"go ready":"go";
  go.setAttribute("aria-disabled",ready()?"false":"true");
}
function pick(side){location.href="qeliz://comparepick?side="+side;}
["a","b"].forEach(function(side){
  var el=document.getElementById("slot-"+side);
  el.addEventListener("click",function(){pick(side);});
  el.addEventListener("keydown",function(e){if(e.target===el&&(e.key==="Enter"||e.key===" ")){e.preventDefault();pick(side);}});
});
document.getElementById("swap").addEventListener("click",function(){var t=S.a;S.a=S.b;S.b=t;render();});
document.getElementById("go").addEventListener("click",function(){
  if(!ready())return;
  location.href="qeliz://comparego?a="+encodeURIComponent(S.a.path)+"&b="+encodeURIComponent(S.b.path);
});
window.qmrCompareSet=function(side,path,name){
  if(side!=="a"&&side!=="b")return;
  S[side]={path:String(path),name:String(name)};render();
};
if(!S.a&&!S.b)render();
)JS";
    // This comes last in the script, after the listeners, qmrCompareSet and the first drawing of
    // an empty page, so whoever waits for the flag finds them in place.
    page += kReadyLine;
    page += "\n})();\n</script></body></html>\n";
    return page;
}

} // namespace

const std::string kCompareIntakeHTML = buildTemplate();

std::string compareIntakePage(const std::optional<std::string>& prefillA) {
    if (!prefillA)
        return kCompareIntakeHTML;
    // For "/docs/plan.pdf" the record holds that path and the name "plan.pdf", the same two fields
    // that qmrCompareSet stores for a slot.
    nlohmann::json record = {{"path", *prefillA},
                             {"name", std::filesystem::path(*prefillA).filename().string()}};
    std::string json = platform::scriptValue(record);
    if (json == "null")
        return kCompareIntakeHTML; // not UTF-8: the slots stay empty
    // The encoder already writes "<" and "/" escaped; the rule is kept
    // explicit so the page never depends on that detail.
    json = replacingEvery(json, "</", "<\\/");
    // Only slot "a" is filled; "b" stays null, so Compare remains disabled until a second document
    // is chosen.
    std::string page = replacingEvery(kCompareIntakeHTML, kStateLine, "var S={a:" + json + ",b:null};");
    // The template draws by itself only when both slots are empty. With "a" filled that test
    // fails, so without this added render() the slots would stay blank. It goes before the flag so
    // that the page is drawn by the time it reports ready.
    return replacingEvery(page, kReadyLine, std::string("render();") + kReadyLine);
}
