#include "app/shell/AskPage.h"

#include "app/ai/QmrNativeAI.h"
#include "app/support/ProcessValues.h"
#include "app/support/GeneratedPages.h"
#include "platform/ScriptValue.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

// Colours are mostly variables, set for light on the root and overridden when the body's script
// sets data-theme to dark, so a new colour usually needs both values. The hidden rule needs its
// !important: #strip sets display:flex by id, which would otherwise win over the hidden attribute
// and show the strip for folders.
const char* const kStyle = R"CSS(<style>
:root{--bg1:#FBF8F1;--bg2:#F1EADC;--panel:rgba(255,255,255,.7);--line:#E2DCCF;--text:#1B1A17;--muted:#6B6455;--gold:#C8A872;--err:#B3402F}
:root[data-theme=dark]{--bg1:#191A1C;--bg2:#0E0F10;--panel:rgba(255,255,255,.05);--line:rgba(255,255,255,.12);--text:#E8E2D6;--muted:#9A9690;--gold:#CEB06B;--err:#E0A99C}
html,body{height:100%;margin:0}
[hidden]{display:none!important}
body{background:linear-gradient(var(--bg1),var(--bg2));color:var(--text);font:14px/1.5 system-ui,sans-serif;display:flex;flex-direction:column}
a{color:var(--gold);text-decoration:none;cursor:pointer}
.top{display:flex;align-items:center;gap:16px;padding:10px 18px;border-bottom:1px solid var(--line)}
.scope{display:flex;align-items:center;gap:10px;flex:1;min-width:0}
.scope .nm{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.scope .sl{color:var(--muted);font-size:12px}
.badge{font-size:12px;color:var(--muted);border:1px solid var(--line);border-radius:99px;padding:2px 10px}
#banner{background:#F6ECE8;color:#6A2A20;padding:8px 18px;border-bottom:1px solid var(--line)}
:root[data-theme=dark] #banner{background:#3A2420;color:#F0D4CC}
#banner code{background:rgba(0,0,0,.06);padding:0 4px;border-radius:4px}
.split{flex:1;display:flex;min-height:0}
#left{width:280px;border-right:1px solid var(--line);padding:14px;overflow:auto}
#left h3{margin:0 0 8px;font-size:12px;text-transform:uppercase;letter-spacing:.08em;color:var(--muted)}
#chip{font-size:13px;margin-bottom:8px}
#filter{width:100%;box-sizing:border-box;padding:6px 8px;border:1px solid var(--line);border-radius:8px;background:var(--panel);color:var(--text)}
.row{display:flex;align-items:center;gap:8px;padding:6px;border-radius:8px;cursor:pointer}
.row:hover,.row.on{background:var(--panel)}
.row .t{font-size:10px;color:var(--muted);border:1px solid var(--line);border-radius:4px;padding:0 4px}
.row .f{flex:1;min-width:0}.row .f div{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.row .h{font-size:11px;color:var(--muted)}
.muted{color:var(--muted);font-size:13px;padding:6px}
#right{flex:1;display:flex;flex-direction:column;min-width:0}
#strip{padding:10px 18px;border-bottom:1px solid var(--line);display:flex;justify-content:space-between}
#quick{padding:10px 18px;display:flex;gap:8px;flex-wrap:wrap}
button{font:inherit;color:var(--text);background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:6px 12px;cursor:pointer}
button:hover,button:focus-visible{border-color:var(--gold)}
button:disabled{opacity:.5;cursor:default}
#log{flex:1;overflow:auto;padding:10px 18px}
.msg{display:flex;gap:10px;margin:10px 0}
.av{flex:none;width:34px;height:34px;border-radius:50%;display:flex;align-items:center;justify-content:center;font-size:11px;font-weight:700;background:var(--panel);border:1px solid var(--line)}
.msg.qm .av{background:var(--gold);color:#1B1A17}
.bd{flex:1;min-width:0}
.err{color:var(--err)}
.cite{color:var(--gold);font-weight:600}
.meta{color:var(--muted);font-size:12px;margin-top:4px}
.dots::after{content:"…";animation:dots 1.2s steps(3) infinite}
@keyframes dots{0%{content:"."}50%{content:".."}100%{content:"..."}}
#greet .sug{display:flex;flex-direction:column;align-items:flex-start;gap:6px;margin-top:8px}
form{display:flex;gap:8px;padding:12px 18px;border-top:1px solid var(--line)}
#q{flex:1;padding:8px 10px;border:1px solid var(--line);border-radius:10px;background:var(--panel);color:var(--text);font:inherit}
</style>)CSS";

// The script allows one question at a time: send adds a waiting message with an id such as "m1"
// and sets busy, which stays set until qmReply clears it. Text from files, questions or answers
// must pass through esc before it reaches innerHTML. cite escapes first and adds its own spans
// afterwards, which is why its pattern looks for "&amp;" and not "&". In a folder, clicking a row
// narrows the scope to that file and clicking it again widens it; scopePath then joins "/a/b/" and
// "c.pdf" as "/a/b/c.pdf".
const char* const kBody = R"HTML(</head><body>
<div class="top">
<a id="home" href="qeliz://home">&lsaquo; Home</a>
<div class="scope"><span id="icon" aria-hidden="true"></span><div style="min-width:0"><div class="nm" id="scopeName"></div><div class="sl" id="scopeSub"></div></div></div>
<a id="switch" href="qeliz://ask" title="Ask a different document or folder">Switch&hellip;</a>
<span class="badge"><svg class="lock" viewBox="0 0 10 12" width="9" height="11" aria-hidden="true"><path d="M2.5 5.5V3.5a2.5 2.5 0 0 1 5 0v2" fill="none" stroke="currentColor" stroke-width="1.4"/><rect x="0.5" y="5" width="9" height="7" rx="1.5" fill="currentColor"/></svg> On-device</span>
</div>
<div id="banner" hidden></div>
<div class="split">
<aside id="left" hidden><h3>In scope</h3><div id="chip"></div>
<input id="filter" type="search" placeholder="Filter files&hellip;" aria-label="Filter files"><div id="files"></div></aside>
<main id="right">
<div id="strip" hidden><span id="stripName"></span><a id="openDoc">Open in reader &rsaquo;</a></div>
<div id="quick"></div>
<div id="log" aria-live="polite"><div id="greet"></div></div>
<form id="composer"><input id="q" placeholder="Ask a question&hellip;" aria-label="Ask a question" autocomplete="off"><button id="ask" type="submit">Ask</button></form>
</main></div>
<script>
(function(){
var root=document.documentElement,mq=window.matchMedia("(prefers-color-scheme: dark)");
function theme(){root.setAttribute("data-theme",mq.matches?"dark":"light");}
theme();if(mq.addEventListener)mq.addEventListener("change",theme);
var DOC=__DOC__,NAME=__NAME__,ISFOLDER=__ISFOLDER__,FILES=__FILES__,COUNT=__COUNT__,AUTOQ=__AUTOQ__;
var BRAND=__BRAND__,DOMAIN=__DOMAIN__;
var focus=null,busy=false,seq=0,started=false;
function $(id){return document.getElementById(id);}
function esc(t){return String(t).replace(/&/g,"&amp;").replace(/</g,"&lt;").replace(/>/g,"&gt;").replace(/"/g,"&quot;");}
function go(url){location.href=url;}
function folderPath(){return String(DOC).replace(/\/+$/,"");}
function scopePath(){return ISFOLDER&&focus?folderPath()+"/"+focus:DOC;}
function ext(n){var i=n.lastIndexOf(".");return i>0?n.slice(i+1).toUpperCase():"DOC";}
function plural(n,w){return n+" "+w+(n===1?"":"s");}
function drawScope(){
  $("icon").textContent=ISFOLDER?"\uD83D\uDCC1":"\uD83D\uDCC4";
  $("scopeName").textContent=NAME;
  if(!ISFOLDER)$("scopeSub").textContent=ext(NAME)+" document";
  else if(focus)$("scopeSub").textContent="1 of "+COUNT+" in "+NAME;
  else $("scopeSub").textContent="Folder \u00B7 "+COUNT+" "+(COUNT===1?"document":"documents");
  if(!ISFOLDER)return;
  $("chip").innerHTML=focus?'Asking only <b>'+esc(focus)+'</b> \u00B7 <a id="all">Ask all '+COUNT+'</a>'
    :'Asking across <b>all '+plural(COUNT,"file")+'</b>';
  var all=$("all");if(all)all.addEventListener("click",function(){focus=null;redraw();});
}
function drawFiles(){
  var box=$("files"),f=$("filter").value.toLowerCase(),shown=FILES.filter(function(x){return x.n.toLowerCase().indexOf(f)>=0;});
  box.innerHTML="";
  if(!FILES.length){box.innerHTML='<div class="muted">No readable documents found in this folder. Use Switch\u2026 to pick a different folder or a single file.</div>';return;}
  if(!shown.length){box.innerHTML='<div class="muted">No files match \u201C'+esc($("filter").value)+'\u201D</div>';return;}
  shown.forEach(function(x){
    var row=document.createElement("div");row.className="row"+(focus===x.n?" on":"");row.tabIndex=0;row.setAttribute("role","button");
    row.innerHTML='<span class="t">'+esc(x.t)+'</span><span class="f"><div>'+esc(x.n)+'</div><div class="h">'+(focus===x.n?"Asking only this file":"Click to ask only this")+'</div></span><a class="open">Open</a>';
    row.addEventListener("click",function(){focus=focus===x.n?null:x.n;redraw();});
    row.addEventListener("keydown",function(e){if(e.key==="Enter"){focus=focus===x.n?null:x.n;redraw();}});
    row.querySelector(".open").addEventListener("click",function(e){e.stopPropagation();go("qeliz://reader?path="+encodeURIComponent(folderPath()+"/"+x.n));});
    box.appendChild(row);
  });
  if(COUNT>FILES.length){var more=document.createElement("div");more.className="muted";more.textContent="+ "+(COUNT-FILES.length)+" more not shown";box.appendChild(more);}
}
function quick(){
  var q=$("quick"),list=ISFOLDER?[["\u2726 Summarize folder","summarize",null,"Summarize this folder"],["\u26B2 Find across files","ask","Which files mention the most important terms, and what do they say?",null],["\u2630 Key terms","terms",null,"Extract the key terms"]]
    :[["\u2726 Summarize","summarize",null,"Summarize this document"],["\u2630 Key terms","terms",null,"Extract the key terms"]];
  q.innerHTML="";
  list.forEach(function(b){var el=document.createElement("button");el.type="button";el.textContent=b[0];
    el.addEventListener("click",function(){send(b[1],b[2]||"",b[3]||b[2]);});q.appendChild(el);});
}
function greet(){
  if(started){$("greet").hidden=true;return;}
  var t="Ask anything about this document.";
  if(ISFOLDER)t="Ask across this whole folder.";
  t+=" Answers cite the pages they come from.";
  if(ISFOLDER)t+=" "+BRAND+" searches every file and cites the source.";
  if(ISFOLDER&&!focus)t+=" Pick a file on the left to ask just that one.";
  t+=" Start with one of these, or type your own below.";
  var sug=ISFOLDER?["Summarize what this whole folder is about.","Which files mention a specific clause or term?","List every key date and deadline across these files.","Which is the most important document here, and why?"]
    :["What are the key obligations of each party?","Summarize this document in plain English.","What are the important dates and deadlines?","What should I watch out for in here?"];
  $("greet").innerHTML='<p><b>Hi, I\u2019m Mirabet, your personal assistant for anything.</b></p><p>'+esc(t)+'</p><div class="muted">Suggested</div><div class="sug"></div>';
  sug.forEach(function(s){var el=document.createElement("button");el.type="button";el.textContent=s;el.addEventListener("click",function(){send("ask",s,s);});$("greet").querySelector(".sug").appendChild(el);});
}
function redraw(){drawScope();if(ISFOLDER)drawFiles();greet();}
function line(cls,av,html){var m=document.createElement("div");m.className="msg "+cls;m.innerHTML='<div class="av">'+av+'</div><div class="bd">'+html+'</div>';$("log").appendChild(m);m.scrollIntoView({block:"end"});return m;}
function setBusy(b){busy=b;$("ask").disabled=b;}
function send(mode,q,shown){
  if(busy)return;if(mode==="ask"&&!String(q).trim())return;
  started=true;greet();
  line("you","YOU",esc(shown||q));
  var id="m"+(++seq),m=line("qm","QM",'<span class="dots">'+(mode==="summarize"?"Summarizing":mode==="terms"?"Extracting terms":"Reading")+'</span>');
  m.querySelector(".bd").id=id;setBusy(true);
  go("qeliz://ai?mode="+encodeURIComponent(mode)+"&id="+encodeURIComponent(id)+"&doc="+encodeURIComponent(scopePath())+"&q="+encodeURIComponent(q));
}
function cite(text){
  var s=esc(text);
  s=s.replace(/\(p\.\s*\d+(?:\s*(?:,|&amp;)\s*\d+)*\)/g,function(m){return '<span class="cite">'+m+'</span>';});
  s=s.replace(/\[[^\]]{1,60}\]\s*(?=p\.\s*\d)/g,function(m){return '<span class="cite">'+m+'</span>';});
  return s.replace(/\n/g,"<br>");
}
window.qmReply=function(id,r){
  setBusy(false);var el=$(id);if(!el)return;r=r||{};
  if(r.error){el.innerHTML='<span class="err">'+esc(r.error)+'</span>';return;}
  var html,copy;
  if(Array.isArray(r.terms)){
    if(!r.terms.length){html="No defined terms found in this document.";copy=html;}
    else{html=r.terms.map(function(t){return "<p>\u2022 <b>"+esc(t.term)+"</b>"+(t.page?" (p."+esc(t.page)+")":"")+" "+cite(t.summary||"")+"</p>";}).join("");
      copy=r.terms.map(function(t){return "\u2022 "+t.term+": "+(t.summary||"");}).join("\n");}
  }else{copy=r.summary||r.answer||"(no answer)";html=cite(copy);}
  var meta="";
  if(r.answer||r.summary){
    var secs=typeof r.ms==="number"?" \u00B7 "+(r.ms/1000).toFixed(1)+"s":"";
    if(r.folder&&Array.isArray(r.sources)&&r.sources.length)meta="Searched "+plural(r.sources.length,"passage")+" across the folder"+secs;
    else if(Array.isArray(r.pages)&&r.pages.length)meta="Read pages "+r.pages.join(", ")+secs;
  }
  el.innerHTML=html+(meta?'<div class="meta">'+esc(meta)+'</div>':"")+'<div class="meta"><button type="button" class="copy">Copy</button></div>';
  el.querySelector(".copy").addEventListener("click",function(){
    var b=this,text=copy+"\n\nvia "+BRAND+", answered on my computer ("+DOMAIN+")";
    (navigator.clipboard?navigator.clipboard.writeText(text):Promise.reject()).catch(function(){});
    b.textContent="Copied \u2713";setTimeout(function(){b.textContent="Copy";},1500);
  });
};
window.qmStatus=function(r){
  if(r&&r.running===false){var b=$("banner");
    b.textContent=__NOMODEL__;
    b.hidden=false;}
};
$("composer").addEventListener("submit",function(e){e.preventDefault();var q=$("q").value;if(busy||!q.trim())return;$("q").value="";send("ask",q,q);});
$("filter").addEventListener("input",drawFiles);
if(ISFOLDER){$("left").hidden=false;}else{$("strip").hidden=false;$("stripName").textContent=NAME;
  $("openDoc").addEventListener("click",function(){go("qeliz://reader?path="+encodeURIComponent(DOC));});}
quick();redraw();
go("qeliz://ai?mode=status&id=status&doc="+encodeURIComponent(DOC));
if(typeof AUTOQ==="string"&&AUTOQ)setTimeout(function(){send("ask",AUTOQ,AUTOQ);},60);
})();
</script></body></html>
)HTML";

} // namespace

// Fills in what does not depend on the document asked. This has to happen before askPage adds its
// values, because replacingEvery works on the whole text: a file called "__BRAND__.pdf" would be
// rewritten if its name were already in the page.
std::string askHTMLTemplate() {
    // The body text begins by closing the head, so the head must still be open at this point and
    // the style has to stand between the two.
    std::string page = inlinePageHead("Ask") + kStyle + kBody;
    // The script uses the placeholder without quotes, as in "var BRAND=__BRAND__", so the
    // replacement must be a complete script literal with its own quotes.
    page = replacingEvery(page, "__BRAND__", platform::scriptValue(kBrand.name));
    page = replacingEvery(page, "__NOMODEL__", platform::scriptValue(QmrNativeAI::kNoLocalModel));
    return replacingEvery(page, "__DOMAIN__", platform::scriptValue(kBrand.domain));
}

// Collects the page's data without building any markup. A single document returns early with an
// empty file list and a count of zero, while a folder is listed, filtered, sorted and then cut.
// The path is kept in doc exactly as given; only the display name is derived from a cleaned copy.
AskPageFill askFill(const std::string& path, const std::string& question) {
    namespace fs = std::filesystem;
    // Entries are in lower case and without the dot, because they are looked up with the lowered
    // extension below. An entry such as ".PDF" would match nothing.
    static const std::set<std::string> kAskExts = {"pdf", "doc",  "docx", "txt", "md",   "rtf", "pages", "key",
                                                   "ppt", "pptx", "xls",  "xlsx", "csv", "html", "htm"};
    // Limits only the names sent to the page, not the number of files counted.
    constexpr size_t kListed = 300;
    AskPageFill fill;
    fill.doc = path;
    // The file name of a path that ends in a slash is empty, so "/a/b//" is first cut to "/a/b"
    // and gives "b". The size test keeps the root from being cut to nothing; its display name
    // still comes out empty, since "/" has no file name part.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    fill.name = fs::path(trimmed).filename().string();
    if (!question.empty()) fill.autoQuestion = question;
    std::error_code ec;
    // With the error-code form, a path that does not exist or cannot be examined gives false
    // instead of throwing, and is then handled like a single document.
    fill.isFolder = fs::is_directory(path, ec);
    if (!fill.isFolder) return fill;
    std::vector<AskPageFill::File> kept;
    // If the folder cannot be opened, ec is set and the loop does not start, so the count is zero.
    // A failure while stepping on ends the loop and keeps the files found so far. The plain ++
    // would throw there, which is why increment is called with ec.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the top level is listed, since the page rebuilds a file's path by joining the
        // folder and the bare name. is_directory follows links, so a link to a folder is skipped
        // too.
        if (name.empty() || name[0] == '.' || it->is_directory(ec)) continue;
        std::string ext = it->path().extension().string();
        // The extension still has its dot here. "README" gives an empty one and "notes." gives
        // just ".", so both are dropped before substr removes the dot.
        if (ext.size() < 2) continue;
        ext = ext.substr(1);
        // One copy is for matching and one for the label: "Report.Pdf" is looked up as "pdf" and
        // shown as "PDF". The lambdas take unsigned char because tolower and toupper are undefined
        // for negative values, which bytes above 127 can be in a plain char.
        std::string low = ext, up = ext;
        std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
        if (kAskExts.count(low)) kept.push_back({name, up});
    }
    // Case folding through ICU also covers letters outside ASCII, so "Ä" and "ä" compare equal,
    // which a byte comparison would miss. It is not a dictionary order for a language: "zeta.pdf"
    // still comes before "Äpfel.pdf".
    std::stable_sort(kept.begin(), kept.end(), [](const AskPageFill::File& a, const AskPageFill::File& b) {
        return icu::UnicodeString::fromUTF8(a.name).caseCompare(icu::UnicodeString::fromUTF8(b.name),
                                                                U_FOLD_CASE_DEFAULT) < 0;
    });
    // The count is taken before the cut and the cut comes after the sort. With 450 readable files,
    // count is 450, the first 300 in sorted order are listed, and the page adds "+ 150 more not
    // shown".
    fill.count = static_cast<long long>(kept.size());
    if (kept.size() > kListed) kept.resize(kListed);
    fill.files = std::move(kept);
    return fill;
}

// Writes the six values that depend on the document into a fresh template, so one fill does not
// affect the page made from another.
std::string askPage(const AskPageFill& fill) {
    nlohmann::json files = nlohmann::json::array();
    // The page's script reads these entries as x.n and x.t, so the short keys must change in both
    // places together.
    for (const auto& f : fill.files) files.push_back({{"n", f.name}, {"t", f.type}});
    // Without a question the value is null, not an empty string. The script sends a question by
    // itself only when the value is a non-empty string.
    nlohmann::json autoq = fill.autoQuestion ? nlohmann::json(*fill.autoQuestion) : nlohmann::json(nullptr);
    // Each placeholder appears once, in the script's first lines; values are
    // replaced in one pass from the left so a value holding a placeholder's
    // name is never replaced again.
    std::string page = askHTMLTemplate();
    // The order must match the order of the placeholders in the script, because each search starts
    // where the last replacement ended. An entry listed too late would no longer be found and its
    // placeholder would stay in the page. The folder flag and the count are already valid script
    // literals and need no encoding.
    const std::pair<const char*, std::string> values[] = {
        {"__DOC__", platform::scriptValue(fill.doc)},   {"__NAME__", platform::scriptValue(fill.name)},
        {"__ISFOLDER__", fill.isFolder ? "true" : "false"}, {"__FILES__", platform::scriptValue(files)},
        {"__COUNT__", std::to_string(fill.count)},      {"__AUTOQ__", platform::scriptValue(autoq)},
    };
    size_t from = 0;
    for (const auto& [name, value] : values) {
        // For a document named "__NAME__.pdf", the first replacement puts that text into the page
        // and moves from past it. The search for "__NAME__" then finds the real placeholder behind
        // it and not the one inside the document's path.
        size_t at = page.find(name, from);
        // A placeholder that is not found leaves from where it was, so the remaining values are
        // still filled in.
        if (at == std::string::npos) continue;
        page.replace(at, std::string_view(name).size(), value);
        from = at + value.size();
    }
    return page;
}
