// One output written without ever blocking for good: a file descriptor on POSIX systems, a handle
// on Windows. write() moves what the output takes within a bounded wait and returns 0 when it took
// nothing (a full pipe, a terminal on hold, a FIFO whose reader stalled); writeWhole() writes a
// whole text in such waits until it is written, a write fails, its time is up or the caller gives
// up. Failures come with the system's reason. The console's standard streams, the trace and the
// queued writer's channels all write through it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarvo {

// The longest single wait for an output's room: a writer looks this often whether to give up.
inline constexpr int WRITE_SLICE_MS = 100;

// Writes part of `data` to one output: the bytes written, 0 when the output took nothing within
// waitMs, -1 on failure with the reason.
using OutputChannel =
    std::function<long(const char* data, std::size_t size, int waitMs, std::string& reason)>;

enum class WriteEnd { Written, Failed, GaveUp };

// Writes all of `text` through `channel`, waiting at most WRITE_SLICE_MS at a time: Written once
// it all went, Failed when a write failed (`reason` says why), GaveUp when `giveUp` (asked before
// every write; empty: never) said so or `waitMs` passed (negative: no limit). `progressed` hears
// of every piece written, with its size.
WriteEnd writeWhole(const OutputChannel& channel, std::string_view text, int waitMs,
                    std::string& reason, const std::function<bool()>& giveUp = {},
                    const std::function<void(std::size_t)>& progressed = {});

class DescriptorWriter {
public:
    // Creates or truncates `path` for writing, without waiting for a reader: a FIFO that nobody
    // reads is refused with a reason. The file the process's standard output or error already
    // writes is shared (its offset too), not truncated. nullptr with the system's reason when it
    // cannot be opened.
    static std::shared_ptr<DescriptorWriter> create(const std::string& path, std::string& reason);
    // The process's standard output (1) or error (2), left open at the end; written as the kind
    // of file it is: a pipe, a FIFO or a terminal only as much as it has room for, after a bounded
    // wait for that room, a socket without waiting, a file as it is. nullptr where the standard
    // streams are written as C++ streams instead (Windows, whose console takes whole lines).
    static std::shared_ptr<DescriptorWriter> standardStream(int stream);
    // 1 when `path` names the file standard output writes, 2 when it names standard error's (and
    // not standard output's), 0 otherwise (always on Windows).
    static int standardStreamOf(const std::string& path);

    ~DescriptorWriter();
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    // Writes part of `data`: the bytes taken, 0 when the output took nothing within waitMs, -1 on
    // failure with the system's reason.
    long write(const char* data, std::size_t size, int waitMs, std::string& reason);

    struct Native;

private:
    explicit DescriptorWriter(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

// A channel that writes through `writer`, which it keeps alive.
OutputChannel channelOf(std::shared_ptr<DescriptorWriter> writer);

} // namespace quarvo
