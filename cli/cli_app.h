// quarvo-flash: the command-line front end over the update run. runCli parses the arguments,
// picks the backend (the caller's real-device factory, or the built-in simulated bootloader),
// hands the update to an UpdateRun and renders what it publishes, or lists the bootloaders, and
// returns the exit status. It reads nothing global: streams, terminal detection, the real backend
// and the platform's guard, hold and stop requests come from main.
#pragma once

#include "frontend/run_end.h"
#include "hid/hid_backend.h"
#include "job/flash_job.h"
#include "platform/descriptor_writer.h"
#include "platform/instance_guard.h"
#include "platform/process_stops.h"
#include "platform/system_hold.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

namespace quarvo {

class StandardStreams;

inline constexpr const char* CLI_PROGRAM = "quarvo-flash";

inline constexpr int EXIT_UPDATED = 0;
inline constexpr int EXIT_DEVICE_FAILED = 1;
inline constexpr int EXIT_BAD_INPUT = 2;

struct CliEnvironment {
    std::ostream& out;
    std::ostream& err;
    bool terminal; // draw a progress bar on `out`
    std::function<std::unique_ptr<HidBackend>()> realBackend;
    std::string transportVersion;      // for --version
    std::function<int()> columns = {}; // the terminal's width, 0 when unknown
    StopSource* stops = nullptr;       // none: nothing stops an update
    // The machine-wide single-instance guard, taken by the run for a real device; none: no other
    // updater can run.
    InstanceGuard* guard = nullptr;
    bool escapes = true; // the terminal understands "\033[K" (not every Windows console does)
    std::string installedUdevRule = {}; // where the package put the udev rule; empty: not installed
    SystemHold* systemHold = nullptr;   // held around a job on a real device; none: nothing held
    // How text reaches the process's standard output and error (bounded by their wait, never
    // blocking for good); empty: written to `out` and `err`.
    OutputChannel outChannel = {};
    OutputChannel errChannel = {};
    // Standard output and error are one file (2>&1): when one stalls, the other gets nothing more.
    bool outputsShareFile = false;
    // This user's update history (empty: none is kept).
    std::filesystem::path historyFile = {};
    // Set by runCli when a reader of `out` or `err` stalled and text for it was left to a writer
    // thread still blocked on it: flushing those streams again would block too.
    bool outputLeftBehind = false;
    // For tests: the job's ways into the loading of the update files.
    LoadHooks loadHooks = {};
    // `out` and `err` as runCli writes them: a trace onto either stream goes through their
    // writer, the bar is not drawn while `out` has not taken what it was given, and the waits
    // after the run end at a request to stop.
    StandardStreams* streams = nullptr;
    // Set by the run's end: how it ended, for standard error should standard output be lost.
    std::string endAccount = {};
};

int runCli(std::span<const std::string> args, CliEnvironment& env);

// How a run's end is told on the command line. The exit status: 0 for a success, 2 for input
// that was refused, 128 + the signal for a stop, 1 for every other end.
int exitStatusOf(const RunEnd& end);
// Why the run ended, as the lines say it after the program's name (and the JSON end's detail):
// the failure's account, else the stop; empty for a success.
std::string endReason(const RunEnd& end);
// "stopped by SIGINT", and " before the update began" where nothing was sent.
std::string stopSentence(const RunEnd& end);

} // namespace quarvo
