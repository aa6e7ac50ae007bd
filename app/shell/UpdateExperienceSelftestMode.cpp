/*
 * Calls the application maker if one was supplied, adopts the update experience, then runs its
 * self-test, prints the reported lines to standard output and returns the status reportSelftest
 * gives.
 */
#include "app/shell/UpdateExperienceSelftestMode.h"

#include "app/shell/AppDelegate.h"
#include "app/update/VKUpdateExperienceSelftest.h"

#include <cstdio>
#include <string>

namespace UpdateExperienceSelftestMode {

namespace {

std::function<void()> &applicationMaker() {
    static std::function<void()> make;
    return make;
}

} // namespace

void setApplicationMaker(std::function<void()> make) {
    applicationMaker() = std::move(make);
}

int run() {
    if (applicationMaker())
        applicationMaker()();
    // Comes after the maker, which supplies the application object the experience works with.
    AppDelegate::adoptUpdateExperience();
    return VKUpdateExperience::reportSelftest(VKUpdateExperience::selftest(),
                                              [](const std::string &line) {
                                                  std::printf("%s\n", line.c_str());
                                                  // Flushed per line, so lines already reported are
                                                  // not lost if a later step ends the process
                                                  // abruptly.
                                                  std::fflush(stdout);
                                              });
}

} // namespace UpdateExperienceSelftestMode
