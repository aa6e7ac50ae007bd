#pragma once
// The tool's "--selftest": fixed fixtures for the citation clean-up. Needs no
// model, no server and no input.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qmrfm {

struct SelftestFixture {
    std::string label;
    std::function<bool()> passes;
};

// The eleven citation fixtures, in the order they are reported.
std::vector<SelftestFixture> citationFixtures();

// Runs every fixture (a failure never stops the run), writes "PASS  label" or
// "FAIL  label" per fixture and then "ALL PASS" or "<n> FAILED". Returns the
// exit code: 0 when every fixture passed, 1 otherwise.
int runFixtures(const std::vector<SelftestFixture> &fixtures, std::ostream &out);

// The self-test as the command line runs it.
int runSelftest(std::ostream &out);

} // namespace qmrfm
