// The backend a run talks to, chosen by the front end: the real device's (made by the caller's
// factory, ProcessPlatform::realBackend in the product), the built-in simulated bootloader or a
// recording played back as the device (both on virtual time unless asked to keep a real device's
// pace), with the trace around it when one is asked for. The trace is opened later (openTrace),
// once the update files are in, and never over an update file or the recording being replayed.
#pragma once

#include "hid/hid_backend.h"
#include "hid/trace_file.h"
#include "hid/tracing_backend.h"
#include "platform/queued_writer.h"
#include "sim/replay_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_pace.h"
#include "sim/sim_scenario.h"
#include "sim/virtual_clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarvo {

// The pace of a simulated device asked to keep real time: a full-speed USB HID device moves one
// report per millisecond.
inline constexpr std::int64_t REAL_TIME_REPORT_US = 1000;

struct TransportChoice {
    // One simulated bootloader per scenario (a replay alone); none: the real device.
    std::vector<SimScenario> simulate;
    bool realTime = false;           // the simulated device on the system clock
    std::optional<SimPace> pace;     // the simulated device's pace
    std::string traceFile;           // empty: no trace
    std::filesystem::path directory; // the update files' folder, which the trace must spare
};

class Transport {
public:
    // `realBackend` is called only for the real device. `standardStreams`: the writer of standard
    // output (channel 0) and error (channel 1), which a trace onto either goes through.
    Transport(TransportChoice choice,
              const std::function<std::unique_ptr<HidBackend>()>& realBackend,
              QueuedWriter* standardStreams);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the trace asked for, if any. Empty on success, else why it was refused.
    std::string openTrace();

    HidBackend& backend() { return *m_backend; }
    TracingBackend* tracing() { return m_tracing ? &*m_tracing : nullptr; }
    TraceFile* trace() { return m_trace ? &*m_trace : nullptr; }
    // The simulated bootloaders, one per scenario, in the order they are listed.
    const std::vector<AttachedDevice>& simDevices() const { return m_simDevices; }
    const ReplayBackend* replay() const { return m_replay ? &*m_replay : nullptr; }
    // Why the chosen backend cannot be used (a recording that cannot be read); empty when it can.
    const std::string& problem() const { return m_problem; }

private:
    TransportChoice m_choice;
    VirtualClock m_virtualClock;
    SteadyClock m_steadyClock;
    SimBackend m_sim;
    std::vector<AttachedDevice> m_simDevices;
    std::optional<ReplayBackend> m_replay;
    std::filesystem::path m_recordingPath;
    std::string m_problem;
    std::unique_ptr<HidBackend> m_real;
    std::optional<TraceFile> m_trace;
    std::optional<TracingBackend> m_tracing;
    HidBackend* m_backend = nullptr;
};

} // namespace quarvo
