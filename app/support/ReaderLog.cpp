#include "app/support/ReaderLog.h"

#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <ctime>
#include <string>

void qmrReaderLog(std::string_view given) {
    // Messages carry text from pages and files: a line break in it must not
    // start a line of its own that reads as the application's.
    const std::string message = platform::SystemLog::oneLine(given);
    std::filesystem::path folder = platform::Paths::logsDir();
    platform::Paths::makePrivateFolder(folder);

    std::time_t now = std::chrono::system_clock::to_time_t(platform::Dispatch::clock().wallNow());
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    // O_APPEND keeps each line whole under concurrent appends, and creating the
    // file this way cannot lose a line written at the same moment.
    platform::FileIO::append(folder / "reader.log", std::string(stamp) + " " + message + "\n",
                             0600);
    platform::SystemLog::write("[qmr] " + message);
}
