// The process's standard output and error for a command line. They are written by a thread of
// their own (QueuedWriter), so that a reader that stalls (a full pipe, a terminal on hold) never
// holds the run or a stop. In a pipe or a file only whole lines are handed over, so that a trace
// onto the same file never splits one; on a terminal text goes as it comes (a bar is redrawn in
// place, without a newline). At the end the writer gets a bounded time, a terminal on hold the
// longest; what a stream that did not stall still misses is then written with a bound too, and
// what was lost is told once on standard error. Any request to stop ends these waits at once:
// after the run nothing is at risk, as the stop policy has it. Built by the command line's runCli.
#pragma once

#include "stop_policy.h"

#include "platform/descriptor_writer.h"
#include "platform/process_stops.h"
#include "platform/queued_writer.h"

#include <cstddef>
#include <ostream>

namespace quarvo {

// Most text queued for standard output and error, and how long the end of a run waits for a
// slow reader to take it; what is left for a reader that did not stall then gets at most
// OUTPUT_LEFTOVER_MS more. With the trace's own TRACE_DRAIN_MS before them, the process ends
// within 3 s of the job's end whatever its streams do.
inline constexpr std::size_t OUTPUT_QUEUE_BYTES = 1u << 20;
inline constexpr int OUTPUT_DRAIN_MS = 1500;
inline constexpr int OUTPUT_LEFTOVER_MS = 600;
// How long the end of a run waits for a terminal on hold (Ctrl-S) to take how the update ended,
// once the guard and the system are given back; a request to stop ends the wait at once.
inline constexpr int TERMINAL_END_WAIT_MS = 30000;

class StandardStreams {
public:
    // `outChannel`, `errChannel`: how text reaches the process's streams. `terminal`: standard
    // output is a terminal. `shareFile`: both streams are one file (2>&1), so that when one
    // stalls the other takes nothing either. `stops` (none: nothing ends the waits early): the
    // process's requests to stop. Throws std::system_error when the writer's thread cannot start.
    StandardStreams(OutputChannel outChannel, OutputChannel errChannel, bool terminal,
                    bool shareFile, StopSource* stops);
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }
    // The writer of standard output (channel 0) and error (channel 1), for a trace onto either.
    QueuedWriter& writer() { return m_writer; }
    // Whether standard output has taken everything it was given (a terminal on hold has not).
    bool outputCaughtUp() const { return m_writer.queuedBytes(0) == 0; }
    // Whether the process was asked to stop since the run ended; once it was, it stays so.
    bool stopRequested();

    struct End {
        bool outputFailed = false; // standard output could not be written
        // A writer thread is still blocked on a stream whose reader stalled: flushing that
        // stream again would block too.
        bool leftBehind = false;
    };
    // Hands over the rest and waits for the writer: a terminal up to TERMINAL_END_WAIT_MS while it
    // takes nothing (on hold), unless `stoppedBySignal` (the process should go); anything else up
    // to OUTPUT_DRAIN_MS, less once it takes nothing. Then the leftovers and what was lost, told
    // on standard error after "`program`: ", with `endAccount` (how the run ended, where only
    // standard output told it; empty: nothing more) when standard output lost text.
    End close(bool stoppedBySignal, const char* program, const std::string& endAccount = {});

private:
    OutputChannel m_outChannel;
    OutputChannel m_errChannel;
    bool m_terminal;
    bool m_shareFile;
    StopSource* m_stops;
    StopPolicy m_afterRun; // nothing is at risk any more
    QueuedWriter m_writer;
    QueuedStreamBuf m_outBuffer;
    QueuedStreamBuf m_errBuffer;
    std::ostream m_out;
    std::ostream m_err;
};

} // namespace quarvo
