#include "app/support/ReaderLog.h"

#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

void qmrReaderLog(std::string_view message) {
    std::filesystem::path folder = platform::Paths::logsDir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    std::time_t now = std::chrono::system_clock::to_time_t(platform::Dispatch::clock().wallNow());
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line = std::string(stamp) + " " + std::string(message) + "\n";
    // O_APPEND with one write keeps each line whole under concurrent appends,
    // and creating the file this way cannot lose a line written at the same moment.
    int fd = ::open((folder / "reader.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    platform::SystemLog::write("[qmr] " + std::string(message));
}
