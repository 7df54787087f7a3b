#include "standard_streams.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quarvo {

StandardStreams::StandardStreams(OutputChannel outChannel, OutputChannel errChannel, bool terminal,
                                 bool shareFile, StopSource* stops)
    : m_outChannel(std::move(outChannel)), m_errChannel(std::move(errChannel)),
      m_terminal(terminal), m_shareFile(shareFile), m_stops(stops),
      m_writer(std::vector{m_outChannel, m_errChannel}, OUTPUT_QUEUE_BYTES),
      m_outBuffer(m_writer, 0, 0, !terminal), m_errBuffer(m_writer, 1, 0, true),
      m_out(&m_outBuffer), m_err(&m_errBuffer)
{
}

bool StandardStreams::stopRequested() { return m_afterRun.weighFrom(m_stops) != 0; }

StandardStreams::End StandardStreams::close(bool stoppedBySignal, const char* program,
                                            const std::string& endAccount)
{
    m_out.flush();
    m_err.flush();
    m_outBuffer.handOver();
    m_errBuffer.handOver();
    // A terminal on hold (Ctrl-S) is waited for longer, so that how the update ended is there
    // when it is let go; not after a signal stopped the run (the user or the system wants the
    // process gone). A pipe that stopped taking keeps the short bound.
    const bool heldTerminal = m_terminal && !stoppedBySignal;
    const bool drained = m_writer.close(
        heldTerminal ? TERMINAL_END_WAIT_MS : OUTPUT_DRAIN_MS, [this] { return stopRequested(); },
        heldTerminal);
    End end;
    std::string lost;
    if (const std::string failure = m_writer.failure(0); !failure.empty()) {
        end.outputFailed = true;
        lost = std::string(program) + ": standard output could not be written (" + failure +
               "): what it should have shown is lost\n";
    }
    // Lines dropped while the queue was full, or still queued for a reader that stalled (a trace
    // onto standard output has megabytes), less those written below: said once, where the error
    // stream still takes text.
    std::size_t missing = m_writer.unwrittenLines();
    std::string reason;
    if (!drained) {
        end.leftBehind = true;
        // The stream that did not stall still gets its text (how the update ended, above all),
        // unless it is the very file that stalled.
        if (!m_shareFile) {
            for (const auto& [channel, stream] :
                 {std::pair{&m_errChannel, 1}, std::pair{&m_outChannel, 0}}) {
                const std::string left = m_writer.takeQueued(static_cast<std::size_t>(stream));
                if (writeWhole(*channel, left, OUTPUT_LEFTOVER_MS / 2, reason) == WriteEnd::Written)
                    missing -= std::min<std::size_t>(missing, static_cast<std::size_t>(std::count(
                                                                  left.begin(), left.end(), '\n')));
            }
        }
    }
    if (lost.empty() && missing > 0)
        lost = std::string(program) + ": standard output is missing " + std::to_string(missing) +
               (missing == 1 ? " line" : " lines") + ": its reader did not keep up\n";
    // How the run ended was on standard output: where that is lost, it is told here.
    if (!lost.empty() && !endAccount.empty())
        lost += std::string(program) + ": " + endAccount + "\n";
    if (!lost.empty() && m_writer.failure(1).empty())
        writeWhole(m_errChannel, lost, OUTPUT_LEFTOVER_MS / 2, reason);
    return end;
}

} // namespace quarvo
