#include "descriptor_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvo {
namespace {

// A terminal is writable (poll) while its buffer holds fewer than this many characters, so a
// piece of this size does not block even when it is on hold (Ctrl-S).
constexpr std::size_t TERMINAL_PIECE = 256;

} // namespace

struct DescriptorWriter::Native {
    int fd = -1;
    bool owned = false; // closed with the writer
    bool socket = false;
    // Above 0: a descriptor whose writes may block (a pipe, a FIFO, a terminal shared with other
    // processes, so never switched to non-blocking) gets at most this much, once poll says it
    // has room. 0: a file, or a descriptor of our own opened non-blocking.
    std::size_t piece = 0;
};

namespace {

std::unique_ptr<DescriptorWriter::Native> nativeFor(int fd, bool owned)
{
    auto native = std::make_unique<DescriptorWriter::Native>();
    native->fd = fd;
    native->owned = owned;
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    native->socket = known && S_ISSOCK(status.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0)
        return native;
    // Files never stall; anything else gets what it has room for.
    if (known && S_ISFIFO(status.st_mode))
        native->piece = PIPE_BUF;
    else if (!known || (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && !native->socket))
        native->piece = TERMINAL_PIECE;
    return native;
}

} // namespace

DescriptorWriter::DescriptorWriter(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

DescriptorWriter::~DescriptorWriter()
{
    if (m_native->owned)
        ::close(m_native->fd);
}

int DescriptorWriter::standardStreamOf(const std::string& path)
{
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return 0;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(stream, &open) == 0 && open.st_dev == target.st_dev &&
            open.st_ino == target.st_ino)
            return stream;
    }
    return 0;
}

std::shared_ptr<DescriptorWriter> DescriptorWriter::standardStream(int stream)
{
    return std::shared_ptr<DescriptorWriter>(new DescriptorWriter(nativeFor(stream, false)));
}

std::shared_ptr<DescriptorWriter> DescriptorWriter::create(const std::string& path,
                                                           std::string& reason)
{
    // The file standard output or error already writes (--trace /dev/stdout > file): a second
    // open would truncate it and write at an offset of its own, over the other's lines. Its
    // open file is shared instead, offset and all.
    if (const int stream = standardStreamOf(path); stream != 0) {
        const int shared = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (shared < 0) {
            reason = std::strerror(errno);
            return nullptr;
        }
        return std::shared_ptr<DescriptorWriter>(new DescriptorWriter(nativeFor(shared, true)));
    }
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0)
        return std::shared_ptr<DescriptorWriter>(new DescriptorWriter(nativeFor(fd, true)));
    // Opening a FIFO for writing without a reader fails this way instead of waiting for one.
    reason = errno == ENXIO ? "nothing is reading it (a FIFO needs its reader first)"
                            : std::strerror(errno);
    return nullptr;
}

long DescriptorWriter::write(const char* data, std::size_t size, int waitMs, std::string& reason)
{
    const int fd = m_native->fd;
    if (m_native->piece > 0) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, waitMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return 0;
        size = std::min(size, m_native->piece);
    }
    const ssize_t count = m_native->socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                           : ::write(fd, data, size);
    if (count >= 0)
        return static_cast<long>(count);
    if (errno == EINTR)
        return 0;
    // Non-blocking and full: wait for room, within the bound, and let the caller try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, waitMs);
        return 0;
    }
    reason = std::strerror(errno);
    return -1;
}

} // namespace quarvo
