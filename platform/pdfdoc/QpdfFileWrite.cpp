#include "platform/pdfdoc/QpdfFileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace platform::pdf {

std::string writeQpdfToFd(QPDF& q, int fd, const std::function<void(QPDFWriter&)>& configure) {
    int own = ::dup(fd);
    if (own < 0) return std::strerror(errno);
    FILE* file = ::fdopen(own, "wb");
    if (!file) {
        std::string why = std::strerror(errno);
        ::close(own);
        return why;
    }
    std::vector<char> buffer(size_t(1) << 20);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    std::string reason;
    try {
        QPDFWriter writer(q);
        writer.setOutputFile("the document", file, false);
        if (configure) configure(writer);
        writer.write();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // qpdf's own flush passes over a full disk, and a failed flush may leave
    // nothing for the next one to report: the stream's error flag is what
    // remembers that bytes were lost.
    if (std::fflush(file) != 0 && reason.empty()) reason = std::strerror(errno);
    if (std::ferror(file) && reason.empty())
        reason = "not every byte could be written (is the disk full?)";
    // A file system may only find out at the sync that it has no room.
    if (reason.empty() && ::fsync(own) != 0 && errno != EINVAL && errno != EROFS)
        reason = std::strerror(errno);
    if (std::fclose(file) != 0 && reason.empty()) reason = std::strerror(errno);
    return reason;
}

} // namespace platform::pdf
