// A program that embeds the feedback kit as an external host: the host-mode
// tests start it with pipes on its standard input and output.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/ui/FeedbackExternalHostMode.h"

int main() {
    // Its rewards refresh must not leave the computer.
    Feedback::setHostBaseForTests("http://127.0.0.1:9");
    FeedbackExternalHost::run();
}
