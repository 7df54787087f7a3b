// The trace's transport: the file a TracingBackend writes to. Trace text goes through a
// QueuedWriter, so a target that is slow or stalled (a pipe nobody reads, a terminal on hold) never
// holds an update, its reports or a stop: when the queue is full, text is dropped and counted
// instead. At the end the writer gets at most TRACE_DRAIN_MS to hand over what is left. The target
// (a file, a pipe, a terminal) is written through a DescriptorWriter. The first failure (with the
// system's reason) and any lines left out are handed to the front end once, to report on its own
// thread; the exit status stays the update's. The target is opened without blocking: a FIFO without
// a reader is refused with a reason instead of waiting for one. A target that is the file the
// process's standard output or error writes (--trace /dev/stdout > file) is never opened again: its
// lines go through that stream's own writer, whole, in the order they come beside the stream's own
// lines, so that one writer orders everything that reaches that file.
#pragma once

#include "platform/queued_writer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace quarvo {

// Most trace text waiting for the writer; more than this while the target stalls is dropped.
inline constexpr std::size_t TRACE_QUEUE_BYTES = 8u << 20;
// Text is handed to the writer in pieces of about this size, and at every flush.
inline constexpr std::size_t TRACE_PIECE_BYTES = 64u << 10;
// How long the end of a run waits for the writer to hand over what is queued.
inline constexpr int TRACE_DRAIN_MS = 700;

// What a trace lost: its writes failed (with the system's reason), or lines were left out because
// its reader did not keep up.
struct TraceLoss {
    enum class Kind { WriteFailed, LinesMissing };
    Kind kind = Kind::WriteFailed;
    std::string reason;      // WriteFailed
    std::size_t missing = 0; // LinesMissing
};

class TraceFile {
public:
    // `standardStreams`: the writer of standard output (channel 0) and error (channel 1), which a
    // trace onto either of them goes through; none: such a trace is written on its own.
    explicit TraceFile(std::string path, QueuedWriter* standardStreams = nullptr);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens the target and starts the writer; false with the system's reason (also when no thread
    // could be started for the writer).
    bool open(std::string& reason);
    const std::string& path() const { return m_path; }
    // What the tracing backend writes to; writes before open() are dropped.
    std::ostream& stream() { return m_stream; }
    // Hands what was written so far to the writer. From the thread that writes the trace.
    void flush();
    // Once, when the trace lost text: what it lost, for the front end to tell. A failed write is
    // told as soon as it happens, missing lines once the trace is closed.
    std::optional<TraceLoss> takeLoss();
    // Hands over the rest and waits at most TRACE_DRAIN_MS for the writer, less when `abandon`
    // says so. Called by the destructor when not before; takeLoss then tells what was lost.
    void close(const std::function<bool()>& abandon = {});

private:
    std::string m_path;
    QueuedWriter* m_standardStreams;
    // The trace's own writer; none while the trace goes through a standard stream's.
    std::unique_ptr<QueuedWriter> m_writer;
    std::unique_ptr<QueuedStreamBuf> m_buffer;
    std::ostream m_stream{nullptr};
    // Set once the writer is made: the front end asks for reports while the job's worker opens
    // the trace.
    std::atomic<bool> m_opened{false};
    bool m_reported = false;
    bool m_closed = false;
};

} // namespace quarvo
