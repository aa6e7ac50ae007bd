// The background-launch hand-back: when an update relaunches the application
// behind the person's work, the focus goes back to what was in front.
#include "app/shell/AppDelegate.h"

void ShellServices::armBackgroundLaunchHandback() {}
void ShellServices::backgroundLaunchHandback() {}
void ShellServices::setupAutoUpdate() {}
void ShellServices::setupFeedback() {}
