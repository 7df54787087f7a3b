/*
 * Builds the backend a run talks to, and wraps it in a tracing layer when a trace file is named.
 * The constructor picks one source: a replayed recording when the first scenario is a replay, the
 * simulated bootloaders for any other scenarios, and otherwise the caller's real-device factory.
 * m_backend ends up pointing at the outermost layer. openTrace comes after construction and opens
 * the trace only once the path has been checked against both update files and the recording.
 */
#include "transport.h"

#include "hid/text_encoding.h"
#include "job/flash_job.h"

#include <system_error>
#include <utility>

namespace quarvo {

Transport::Transport(TransportChoice choice,
                     const std::function<std::unique_ptr<HidBackend>()>& realBackend,
                     QueuedWriter* standardStreams)
    : m_choice(std::move(choice)),
      m_sim(m_choice.realTime ? static_cast<Clock&>(m_steadyClock) : m_virtualClock)
{
    const std::vector<SimScenario>& scenarios = m_choice.simulate;
    const SimScenario* simulate = scenarios.empty() ? nullptr : &scenarios.front();
    if (simulate && simulate->fault == Fault::Replay) {
        Recording recording;
        const auto path = pathFromUtf8(simulate->recording);
        // A recording that cannot be read still leaves a backend in place; problem() carries the
        // reason it cannot be used.
        if (std::string reason; !loadRecording(path, recording, reason))
            m_problem =
                "cannot replay " + printable(simulate->recording) + ": " + printable(reason);
        m_recordingPath = path;
        m_replay.emplace(m_sim.clock(), std::move(recording),
                         m_choice.realTime ? HostTime::Spent : HostTime::Recorded);
        m_backend = &*m_replay;
    } else if (simulate) {
        SimTiming timing;
        if (m_choice.realTime)
            timing.reportUs = REAL_TIME_REPORT_US;
        if (m_choice.pace)
            timing = withPace(timing, *m_choice.pace);
        m_simDevices = attachBootloaders(m_sim, scenarios, timing);
        m_backend = &m_sim;
    } else {
        m_real = realBackend();
        m_backend = m_real.get();
    }
    if (!m_choice.traceFile.empty()) {
        m_trace.emplace(m_choice.traceFile, standardStreams);
        m_tracing.emplace(*m_backend, m_trace->stream());
        m_backend = &*m_tracing;
    }
}

std::string Transport::openTrace()
{
    if (!m_trace)
        return {};
    const std::string& traceFile = m_choice.traceFile;
    const std::filesystem::path tracePath = pathFromUtf8(traceFile);
    // An update file, by identity rather than spelling: the trace would overwrite it.
    for (const char* name : {CODE_FILE, DATABASE_FILE}) {
        std::error_code error;
        const auto file = m_choice.directory / name;
        // A trace path that does not exist yet is never equivalent to anything, so a new trace
        // file is not refused here.
        if (std::filesystem::equivalent(tracePath, file, error) && !error)
            return "the trace file " + printable(traceFile) + " is the update file " +
                   printable(utf8FromPath(file)) + "; nothing was sent";
    }
    if (std::error_code error;
        m_replay && std::filesystem::equivalent(tracePath, m_recordingPath, error) && !error)
        return "the trace file " + printable(traceFile) +
               " is the recording being replayed; nothing was sent";
    if (std::string reason; !m_trace->open(reason))
        return "cannot write the trace file " + printable(traceFile) + ": " + reason;
    return {};
}

} // namespace quarvo
