#pragma once
// The reader's typed page commands ("pagecmd") and sign stops ("signstops"):
// the handlers installed with the other document tools, and the two services
// of the application they use. Called once at start-up, beside
// ReviewTools::install.
#include <functional>
#include <string>

namespace PageCommandVerbs {

struct Host {
    // Opens the question window for a document with a question, when the
    // page's own assistant did not take it. Without it nothing opens.
    std::function<void(const std::string& path, const std::string& question)> openAsk;
    // Counts one use of a usage event. Default: the usage statistics.
    std::function<void(const std::string& event)> record;
};

Host& host();
void setHost(Host host);

void install();

} // namespace PageCommandVerbs
