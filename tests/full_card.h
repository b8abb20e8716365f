// full_card.h — part of a test run as if the card were full: in a forked child
// whose writes stop at a size limit, so the limit never reaches the other tests.
// No gtest here: a check inside the child cannot report, so the part answers
// with its exit status instead.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

// Runs `part` (returning int: 0 for what the test wants) in a child that may
// write no file past `bytes`, with SIGXFSZ ignored as the groovebox ignores it,
// so a write past the limit fails with EFBIG instead of killing the child.
// Returns the child's exit status, or -1 when it did not exit by itself.
template <class Part>
int on_a_full_card(rlim_t bytes, Part part) {
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(part());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
