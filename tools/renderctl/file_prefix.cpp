/*
 * read_file_prefix: open, read until the bound or the end, close.
 */
#include "file_prefix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace renderctl {

// Reads in a loop, since one read() may return less than asked, and trims the buffer to what
// arrived.
bool read_file_prefix(const std::string &path, size_t max_bytes, std::string &out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(max_bytes);
    size_t have = 0;
    bool ok = true;
    while (have < max_bytes) {
        const ssize_t n = ::read(fd, &out[have], max_bytes - have);
        // An interrupted read is retried; other errors discard what was already read, and zero
        // marks the end.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(ok ? have : 0);
    return ok;
}

}  // namespace renderctl
