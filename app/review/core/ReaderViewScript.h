#pragma once
// The reader page's current view (page, zoom, scroll) as JSON text, or null
// when the page has none to give; what a reload, a restored tab or the
// open-tab record hands back to `__qmrRestoreView`.

inline constexpr const char* kCaptureViewJS =
    "(function(){try{return JSON.stringify(window.__qmrCaptureView&&window.__qmrCaptureView())}"
    "catch(e){return null}})()";
