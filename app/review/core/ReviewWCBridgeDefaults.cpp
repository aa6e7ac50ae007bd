// The window's navigation policy and message handler until the command router
// and the script-message bridge take them over: "qeliz" commands are never
// shown as pages, everything else loads, and messages have nobody to go to.
#include "app/review/core/ReviewWC.h"

platform::NavigationPolicy ReviewWC::decidePolicyFor(const platform::NavigationAction& action) {
    return action.url.rfind("qeliz:", 0) == 0 ? platform::NavigationPolicy::cancel
                                              : platform::NavigationPolicy::allow;
}

void ReviewWC::userContentController(const platform::ScriptMessage& message) { (void)message; }
