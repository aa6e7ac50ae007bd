#pragma once
// "--welcome-shot OUT [--dark] [--size WxH] [--demo NAME] [--tab tools]": the
// welcome page, written as a normal launch writes it, rendered in a web view
// inside a window far off every screen, saved as a PNG. The capture gate has
// already let the launch through.
//
// The windowing side is a rig the executable installs: without one (or
// without a display) the mode fails with status 1.
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace WelcomeShot {

struct Options {
    std::string out;        // empty: missing
    bool dark = false;
    bool wantTools = false;
    double width = 1280;
    double height = 900;
    std::string demo = "marketing";
};

// Reads the mode's arguments (all compared exactly).
Options parse(const std::vector<std::string>& args);

struct Rig {
    // The shared application object.
    std::function<platform::Application&()> application;
    // A web view of the given size in an undecorated window at
    // (-30000, -30000) that never takes the focus; nothing without a display.
    std::function<std::shared_ptr<platform::WebView>(double width, double height, bool dark)> makeView;
    // Runs the toolkit's loop (with the main queue) until `done` answers true.
    std::function<void(const std::function<bool()>& done)> runLoop;
};
void setRig(Rig rig);

// Runs the mode and answers its status: 0 written, 1 failed or timed out
// (30 s), 2 OUT missing, 3 blank frame (nothing written). Reports go to
// standard output and standard error.
int run(const std::vector<std::string>& args);

} // namespace WelcomeShot
