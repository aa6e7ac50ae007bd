#pragma once
// The one WebKit context every web view of the application shares, made on
// first use with the application's cache model and memory limits. Internal to
// the GTK web layer. Main thread.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace platform::gtk {

WebKitWebContext *sharedWebContext();

// The engine's default network session, which every web view uses. On first
// use its data and cache folders (cookies, local storage, the disk cache) are
// made 0700 before the engine writes anything there, and folders an earlier
// run left open to others are closed, whatever the umask.
WebKitNetworkSession *sharedNetworkSession();

} // namespace platform::gtk
