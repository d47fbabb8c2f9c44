#include "console/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

bool outputLost = false;

// Points descriptor at /dev/null. False when even that cannot be done.
bool toNull(int descriptor) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null == descriptor) return true;
    const bool moved = ::dup2(null, descriptor) == descriptor;
    ::close(null);
    return moved;
}

}  // namespace

void guardStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) toNull(descriptor);
    std::signal(SIGPIPE, SIG_IGN);
}

bool standardOutputLost() {
    if (outputLost) return true;
    if (!std::ferror(stdout)) return false;
    outputLost = true;
    // What is still buffered can never be written: drop it with the stream's
    // error, then let every later line go nowhere at once.
    std::fflush(stdout);
    toNull(STDOUT_FILENO);
    std::clearerr(stdout);
    return true;
}
