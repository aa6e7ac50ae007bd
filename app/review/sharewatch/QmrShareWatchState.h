#pragma once
// The share watch's process state and the list's load and save, shared by the
// files of QmrShareWatch. Main thread only.
#include "app/review/sharewatch/QmrBgShareRun.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "platform/Dispatch.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QmrShareWatch {

using List = std::map<std::string, Entry>;

struct State {
    std::optional<List> memo; // the list as last loaded or saved
    std::optional<std::string> overridePath;
    std::optional<std::string> probeSeedJS;
    std::vector<std::string> queue; // paths waiting for a background run
    std::shared_ptr<QmrBgShareRun> running;
    std::optional<nlohmann::json> lastResult;
    platform::Timer timer;
    bool armed = false;
};
State &state();

// The list, read from its file on first use (a file that does not decode is
// an empty list).
List &load();
// Keeps the list in memory and writes it; a failed write is ignored.
void save(List list);
// The list decoded from the file's text; none when any part does not decode.
std::optional<List> decodeList(const std::string &text);
std::string encodeList(const List &list);

// Seconds since 1970 on the dispatcher's clock.
double wallSeconds();
// The last path component, for log lines.
std::string nameOf(const std::string &path);

} // namespace QmrShareWatch
