#pragma once
// A child process that waits for signals: it ends on TERM, or only on KILL
// when it ignores TERM. It answers once it has set itself up, so no signal
// races its setup. -1 when it could not be started.
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace qmtest {

inline pid_t startPausedChild(bool ignoresTerm) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (ignoresTerm)
            signal(SIGTERM, SIG_IGN);
        const char ready = 1;
        (void)!write(fds[1], &ready, 1);
        for (;;)
            pause();
    }
    close(fds[1]);
    char ready = 0;
    (void)!read(fds[0], &ready, 1);
    close(fds[0]);
    return pid;
}

} // namespace qmtest
