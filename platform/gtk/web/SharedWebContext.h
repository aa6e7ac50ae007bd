#pragma once
// The one WebKit context every web view of the application shares, made on
// first use with the application's cache model and memory limits. Internal to
// the GTK web layer. Main thread.
typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::gtk {

WebKitWebContext *sharedWebContext();

} // namespace platform::gtk
