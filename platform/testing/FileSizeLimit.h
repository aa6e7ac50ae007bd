#pragma once
// A disk that fills, for tests: while one of these lives, this process can
// write no file past `bytes` (writes beyond fail with EFBIG, as they would
// with ENOSPC on a full disk, and the signal that would end the process is
// ignored). No small file system has to be mounted. The limit and the signal's
// handling are put back as they were when it goes.
#include <csignal>
#include <cstddef>
#include <sys/resource.h>

namespace qmtest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        set_ = ::sigaction(SIGXFSZ, &ignore, &signalWas_) == 0 &&
               ::getrlimit(RLIMIT_FSIZE, &limitWas_) == 0;
        if (set_) {
            struct rlimit limited = limitWas_;
            limited.rlim_cur = bytes;
            set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        }
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &limitWas_);
        ::sigaction(SIGXFSZ, &signalWas_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit is in force.
    bool set() const { return set_; }

private:
    bool set_ = false;
    struct sigaction signalWas_ {};
    struct rlimit limitWas_ {};
};

} // namespace qmtest
