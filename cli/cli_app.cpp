#include "cli_app.h"

#include "quarvo_version.h"

#include "cli_options.h"
#include "json_view.h"
#include "sim_summary.h"
#include "terminal_view.h"

#include "frontend/history.h"
#include "frontend/standard_streams.h"
#include "frontend/trace_notes.h"
#include "frontend/transport.h"
#include "frontend/update_run.h"
#include "hid/device_choice.h"
#include "hid/text_encoding.h"
#include "job/flash_job.h"
#include "platform/descriptor_writer.h"
#include "platform/udev_rule.h"
#include "protocol/texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

namespace quarvo {
namespace {

constexpr const char* VERSION = QUARVO_VERSION;

// How often the terminal looks at the run while nothing wakes it: a redraw's interval.
constexpr int RUN_LOOK_MS = static_cast<int>(BAR_REDRAW_US / 1000);

int usageError(CliEnvironment& env, const std::string& message)
{
    env.err << CLI_PROGRAM << ": " << message << "\nTry '" << CLI_PROGRAM << " --help'.\n";
    return EXIT_BAD_INPUT;
}

// Why `directory` cannot be the update files' folder, in the system's words; empty when it can.
std::string directoryProblem(const std::filesystem::path& directory)
{
    std::error_code error;
    const auto status = std::filesystem::status(directory, error);
    const std::string shown = printable(utf8FromPath(directory));
    if (error)
        return shown + ": " + error.message();
    if (!std::filesystem::is_directory(status))
        return shown + ": " + std::make_error_code(std::errc::not_a_directory).message();
    return {};
}

void adviseAccess(CliEnvironment& env)
{
    env.err << "The device is attached but this user may not open it.\n";
#if defined(__linux__)
    if (!env.installedUdevRule.empty())
        env.err << "The udev rule that allows it is installed (" << env.installedUdevRule
                << ").\nHave udev apply it, then unplug and replug the device:\n";
    else
        env.err << "On Linux, install the udev rule from the source tree, then unplug and replug "
                   "the device:\n"
                << "  sudo cp " << SOURCE_UDEV_RULE << " /etc/udev/rules.d/\n";
    env.err << "  sudo udevadm control --reload-rules && sudo udevadm trigger\n";
#elif defined(_WIN32)
    env.err << "Close any other program that uses the device, then try again.\n";
#else
    env.err << "Check that no other program holds the device and that this user may use it.\n";
#endif
}

// "/dev/hidraw0  Quarvo bootloader  serial 0001": a bootloader as --list names it, so that an ID
// for --device can be taken from it.
std::string listedAs(const HidDeviceInfo& info)
{
    std::string line = printable(info.path) + "  " +
                       (info.product.empty() ? "(no name)" : printable(info.product));
    if (!info.serial.empty())
        line += "  serial " + printable(info.serial);
    return line;
}

int listDevices(CliEnvironment& env, HidBackend& backend)
{
    int usable = 0;
    int found = 0;
    for (const HidDeviceInfo& info : listWithIds(backend, VENDOR_ID, PRODUCT_ID)) {
        ++found;
        std::string error;
        const bool opens = backend.open(info.path, error) != nullptr;
        env.out << listedAs(info) << "  "
                << (opens ? "can be opened" : "cannot be opened: " + error) << '\n';
        usable += opens;
    }
    // Which listing answered, where the backend has more than one (Windows: hidapi's own, or the
    // system's SetupAPI listing where hidapi's cannot list).
    if (const std::string source = backend.listingSource(); !source.empty())
        env.out << "Listed by " << printable(source) << ".\n";
    if (found == 0) {
        env.out << "No bootloader (HID 0416:b500) is attached.\n";
        if (const std::string reason = backend.unavailableReason(); !reason.empty())
            env.err << CLI_PROGRAM << ": " << reason << '\n';
    }
    if (found > usable)
        adviseAccess(env);
    env.out << std::flush;
    return usable > 0 ? EXIT_UPDATED : EXIT_DEVICE_FAILED;
}

// "Waiting up to 60 s for the bootloader (HID 0416:b500)..."
std::string waitingLine(RunEvent::Kind kind, std::int64_t waitUs)
{
    const std::int64_t seconds = (waitUs + 999999) / 1000000;
    if (kind == RunEvent::Kind::WaitingForGuard)
        return "Another updater is running; waiting up to " + std::to_string(seconds) +
               " s for it to finish...";
    return "Waiting up to " + std::to_string(seconds) + " s for the bootloader (HID 0416:b500)...";
}

// What the trace lost, as a line for the error stream.
std::string traceLossLine(const TraceFile& trace, const TraceLoss& loss)
{
    const std::string start = std::string(CLI_PROGRAM) + ": ";
    switch (loss.kind) {
    case TraceLoss::Kind::WriteFailed:
        return start + "writing the trace file " + printable(trace.path()) +
               " failed: " + loss.reason + "; the update goes on";
    case TraceLoss::Kind::LinesMissing:
        break;
    }
    return start + "the trace file " + printable(trace.path()) + " is missing " +
           std::to_string(loss.missing) + (loss.missing == 1 ? " line" : " lines") +
           ": its reader did not keep up";
}

// What the trace lost, said once, on the error stream.
void reportTrace(TerminalView& terminal, Transport& transport)
{
    if (TraceFile* trace = transport.trace())
        if (const std::optional<TraceLoss> loss = trace->takeLoss())
            terminal.notice(traceLossLine(*trace, *loss));
}

// What the terminal shows of one of the run's events.
void render(TerminalView& terminal, const RunEvent& event)
{
    switch (event.kind) {
    case RunEvent::Kind::Status:
        terminal.status(event.text, event.failing);
        break;
    case RunEvent::Kind::Message:
        terminal.notice(event.text);
        break;
    case RunEvent::Kind::ConfirmationAsked:
        terminal.notice(std::string(CLI_PROGRAM) +
                        ": the device is being written. Stopping now leaves it\nwithout a "
                        "working program until it is updated again. Press Ctrl-C\nagain within " +
                        std::to_string(CONFIRM_STOP_MS / 1000) + " seconds to stop anyway.");
        break;
    case RunEvent::Kind::Warning:
        terminal.notice(std::string(CLI_PROGRAM) + ": " + event.text);
        break;
    case RunEvent::Kind::WaitingForGuard:
    case RunEvent::Kind::WaitingForDevice:
        terminal.status(waitingLine(event.kind, event.waitUs));
        break;
    case RunEvent::Kind::Step:
        terminal.enterStep(event.step);
        break;
    case RunEvent::Kind::Ended:
        break;
    }
}

// The simulated device's summary, after everything else: it is the least of what the user must
// see, and computing it may need memory that a run out of memory no longer has. Only for a job that
// reached the device's steps: before them there is nothing to tell of it.
void printSummary(CliEnvironment& env, Transport& transport, const RunEnd& end)
{
    if (!end.step)
        return;
    const std::vector<AttachedDevice>& devices = transport.simDevices();
    for (const AttachedDevice& attached : devices) {
        try {
            // Several are told apart by the path and serial number --device chose among.
            printSimSummary(env.out, *attached.device,
                            devices.size() > 1 ? &attached.info : nullptr);
        } catch (const std::bad_alloc&) {
            env.out << "\n(no summary of the simulated device: out of memory)\n";
        }
    }
    if (const ReplayBackend* replay = transport.replay())
        printReplaySummary(env.out, *replay);
}

} // namespace

int exitStatusOf(const RunEnd& end)
{
    switch (end.kind) {
    case EndKind::Success:
        return EXIT_UPDATED;
    case EndKind::FileMissing:
    case EndKind::FileRefused:
    case EndKind::OptionRefused:
    case EndKind::SeveralDevices:
    case EndKind::ChosenDeviceMissing:
        return EXIT_BAD_INPUT;
    case EndKind::StoppedBeforeSending:
    case EndKind::StoppedDuringUpdate:
        return 128 + end.stoppedBy;
    case EndKind::FilesChanged:
    case EndKind::GuardBusy:
    case EndKind::GuardHeldByOther:
    case EndKind::GuardUnavailable:
    case EndKind::DeviceNeverCame:
    case EndKind::DeviceFailure:
    case EndKind::OutOfMemory:
    case EndKind::Internal:
        break;
    }
    return EXIT_DEVICE_FAILED;
}

std::string stopSentence(const RunEnd& end)
{
    return std::string("stopped by ") + signalName(end.stoppedBy) +
           (end.kind == EndKind::StoppedBeforeSending ? " before the update began" : "");
}

std::string endReason(const RunEnd& end)
{
    if (end.failure.code != FailureCode::None)
        return endDetail(end);
    if (end.stoppedBy != 0)
        return stopSentence(end);
    return {};
}

namespace {

// No one device was chosen: what is attached, one line each as --list shows them, and how to
// choose, then the windows' sentence.
void reportChoice(CliEnvironment& env, const RunEnd& end)
{
    env.err << CLI_PROGRAM << ": " << end.failure.context << '\n';
    if (!end.attached.empty())
        env.err << "Attached bootloaders:\n";
    for (const HidDeviceInfo& info : end.attached)
        env.err << "  " << listedAs(info) << '\n';
    if (end.attached.empty())
        env.err << "No bootloader (HID 0416:b500) is attached.\n";
    else if (end.kind == EndKind::SeveralDevices)
        env.err << "Choose one with --device ID, where ID is its path or serial number as listed, "
                   "or leave only one attached.\n";
    else
        env.err << "Choose one of them with --device ID, where ID is its path or serial number as "
                   "listed.\n";
    env.err << endLine(end).text << '\n';
}

// Tells how the update ended, beyond the status lines, and gives the exit status. The lines come
// in the order the user needs them: what failed (the technical account, in English), the
// summary, then the sentence the windows end with: what the device holds and what to do next.
int reportEnd(CliEnvironment& env, const RunEnd& end, Transport& transport)
{
    const std::string& failure = end.failure.context;
    switch (end.kind) {
    case EndKind::OptionRefused:
        return usageError(env, failure);
    case EndKind::GuardBusy:
        env.err << ALREADY_RUNNING_TEXT << '\n';
        [[fallthrough]];
    case EndKind::GuardHeldByOther:
    case EndKind::GuardUnavailable:
        env.err << CLI_PROGRAM << ": " << failure << '\n' << endLine(end).text << '\n';
        return EXIT_DEVICE_FAILED;
    case EndKind::SeveralDevices:
    case EndKind::ChosenDeviceMissing:
        reportChoice(env, end);
        return exitStatusOf(end);
    default:
        break;
    }
    if (end.failure.code == FailureCode::OutOfMemory) {
        env.err << CLI_PROGRAM << ": " << failure << '\n'
                << CLI_PROGRAM << ": last status: " << end.lastStatus << '\n';
    } else if (end.failure.code != FailureCode::None) {
        env.err << CLI_PROGRAM << ": " << failure << '\n';
    }
    if (end.openFailure == HidDevice::OpenState::Refused)
        adviseAccess(env);
    if (end.stoppedBy != 0)
        env.err << CLI_PROGRAM << ": " << stopSentence(end) << ".\n";
    printSummary(env, transport, end);
    if (!end.succeeded())
        env.err << endLine(end).text << '\n';
    return exitStatusOf(end);
}

// Hands the update to a run and shows what it publishes until it has ended.
int update(CliEnvironment& env, const Options& options, Transport& transport)
{
    SteadyClock screenClock;
    TerminalView terminal(env.out, env.err, env.terminal && !options.json, screenClock, env.columns,
                          env.escapes);
    JsonView json(env.out, screenClock);
    TraceNotes notes(transport.tracing(), transport.trace());
    const bool real = options.simulate.empty();
    // Both on the heap: a worker held in the file system while it keeps the record is left with
    // them (see the end).
    std::unique_ptr<History> history;
    if (!env.historyFile.empty())
        history = std::make_unique<History>(env.historyFile);
    RunSetup setup{transport.backend(), real ? env.guard : nullptr, real ? env.systemHold : nullptr,
                   env.stops};
    setup.history = history.get();
    setup.frontEnd = CLI_PROGRAM;
    setup.version = VERSION;
    auto owned = std::make_unique<UpdateRun>(setup);
    UpdateRun& run = *owned;
    JobRequest request;
    request.directory = options.directory;
    request.takeGuard = real;
    request.deviceId = options.deviceId;
    if (options.waitSeconds)
        request.waitUs = std::int64_t{*options.waitSeconds} * 1000000;
    request.holdSystem = real;
    request.simulated = !real;
    // Inputs before outputs: both files are loaded before the trace file is opened.
    request.afterLoad = [&transport] { return transport.openTrace(); };
    request.tap = &notes;
    request.loadHooks = env.loadHooks;
    run.start(std::move(request));
    // What the run says after its end (whether its record was kept) is told after the end.
    std::vector<RunEvent> afterEnd;
    for (bool ended = false; !ended;) {
        // Requests are weighed here too, so that one is seen while the worker waits on the device.
        run.pollStops();
        RunSnapshot now;
        for (RunEvent& event : run.takeEvents(now)) {
            if (ended)
                afterEnd.push_back(std::move(event));
            else if (options.json)
                json.event(event, now);
            else
                render(terminal, event);
            ended = ended || event.kind == RunEvent::Kind::Ended;
        }
        if (!options.json)
            reportTrace(terminal, transport);
        if (!ended) {
            if (options.json)
                json.tick(now);
            else if (!env.streams || env.streams->outputCaughtUp())
                // A terminal on hold takes nothing: the bar waits, rather than fill the queue
                // with redraws that the end's lines would have to wait behind.
                terminal.draw(now, false);
            run.waitForChange(RUN_LOOK_MS);
        }
    }
    terminal.finish();
    // Nothing waits on the user's streams while another updater is kept out: the end may wait
    // for a terminal on hold, the guard does not (the system was given back by the run).
    if (env.guard)
        env.guard->release();
    const RunSnapshot last = run.snapshot();
    if (!last.end) {
        // The run publishes its end before it says it has ended; without one, nothing can be
        // told as a success.
        env.err << CLI_PROGRAM << ": the update ended without a result\n";
        return EXIT_DEVICE_FAILED;
    }
    const RunEnd& end = *last.end;
    int status = exitStatusOf(end);
    // The trace's last line says how the run ended, so that a trace cut short is told apart.
    if (end.stoppedBy != 0)
        notes.note("stopped", signalName(end.stoppedBy));
    else if (end.failure.code == FailureCode::OutOfMemory)
        notes.note("failed", "out of memory");
    else
        notes.note("ended", endKindName(end.kind));
    // Where standard output alone tells the end (a success; every end in JSON), the account
    // that standard error gets should standard output be lost.
    if (options.json || end.succeeded()) {
        const std::string reason = endReason(end);
        env.endAccount = std::string("the update ended (") + endKindName(end.kind) +
                         (reason.empty() ? "" : ": " + reason) + "): " + endLine(end).text;
    }
    if (options.json) {
        json.end(end, status, endReason(end), last);
    } else {
        status = reportEnd(env, end, transport);
    }
    // The record is kept once the end is told; whether it could not be, last (on standard error
    // with --json too, so that the end stays the last JSON line). A stop ends that wait.
    env.err << std::flush;
    env.out << std::flush;
    const bool recordDone = run.waitForWorker(RECORD_KEEP_WAIT_MS);
    for (RunEvent& event : run.takeEvents())
        afterEnd.push_back(std::move(event));
    for (const RunEvent& event : afterEnd)
        if (event.kind == RunEvent::Kind::Warning)
            env.err << CLI_PROGRAM << ": " << event.text << '\n';
    // A file system that does not answer (frozen, a lost network home) holds the worker where no
    // stop reaches it; the end has been told, and this says why the process has not ended yet.
    if (!recordDone) {
        env.err << CLI_PROGRAM << ": the update's record is still being written to "
                << printable(utf8FromPath(env.historyFile)) << ": its file system does not answer\n"
                << std::flush;
        // No stop reaches the worker there. Waiting for it here would end in the run's own bound
        // (and std::terminate) with the wrong status; so the run and the history are left to it,
        // never used again here (the worker touches nothing else of this function's), and the
        // process ends with the update's status as soon as the system lets that thread go.
        owned.release()->abandon();
        static_cast<void>(history.release());
    }
    return status;
}

// --history: the records kept for this user, readable or as they are kept.
int showHistory(CliEnvironment& env, const Options& options)
{
    if (env.historyFile.empty()) {
        env.err << CLI_PROGRAM << ": this user has no folder to keep a history in\n";
        return EXIT_DEVICE_FAILED;
    }
    std::string error;
    std::vector<SkippedLine> skipped;
    const std::optional<std::vector<Json>> records = History(env.historyFile).read(error, &skipped);
    if (!records) {
        env.err << CLI_PROGRAM << ": cannot read " << printable(utf8FromPath(env.historyFile))
                << ": " << error << '\n';
        return EXIT_DEVICE_FAILED;
    }
    for (const Json& record : *records) {
        if (options.json)
            env.out << jsonLine(record) << '\n';
        else
            env.out << HistoryRecord::fromJson(record)->readable() << '\n';
    }
    // The lines that hold no record are passed over, and told with where they break off.
    for (const SkippedLine& line : skipped)
        env.err << CLI_PROGRAM << ": " << printable(utf8FromPath(env.historyFile)) << ": skipped "
                << printable(line.sentence()) << '\n';
    if (records->empty() && !options.json)
        env.out << "No update is recorded in " << printable(utf8FromPath(env.historyFile)) << ".\n";
    env.out << std::flush;
    return EXIT_UPDATED;
}

// --list, after the trace is opened and the device waited for when asked.
int list(CliEnvironment& env, const Options& options, Transport& transport)
{
    if (const std::string error = transport.openTrace(); !error.empty())
        return usageError(env, error);
    TraceNotes notes(transport.tracing(), transport.trace());
    // A wait that runs out lists all the same: the listing says that nothing is attached.
    if (options.waitSeconds) {
        const std::int64_t waitUs = std::int64_t{*options.waitSeconds} * 1000000;
        env.out << waitingLine(RunEvent::Kind::WaitingForDevice, waitUs) << '\n' << std::flush;
        UpdateRun run({transport.backend(), nullptr, nullptr, env.stops});
        if (run.waitForDevice(waitUs) == UpdateRun::DeviceWait::Stopped) {
            const int signal = run.stoppedBy();
            notes.note("stopped", signalName(signal));
            env.err << CLI_PROGRAM << ": stopped by " << signalName(signal)
                    << " while waiting for the device; nothing was sent\n";
            return 128 + signal;
        }
    }
    return listDevices(env, transport.backend());
}

int dispatch(CliEnvironment& env, const Options& options)
{
    if (!options.list)
        if (const std::string problem = directoryProblem(options.directory); !problem.empty())
            return usageError(env, problem);
    // A script reads the JSON lines from standard output: a trace there would break them.
    if (options.json && !options.traceFile.empty() &&
        DescriptorWriter::standardStreamOf(options.traceFile) == 1)
        return usageError(env, "--json writes its lines to standard output, and the trace file " +
                                   printable(options.traceFile) +
                                   " is standard output too: give the trace a file of its own");
    Transport transport(
        {options.simulate, options.realTime, options.pace, options.traceFile, options.directory},
        env.realBackend, env.streams ? &env.streams->writer() : nullptr);
    if (!transport.problem().empty())
        return usageError(env, transport.problem());
    const int status =
        options.list ? list(env, options, transport) : update(env, options, transport);
    if (TraceFile* trace = transport.trace()) {
        trace->close([&env] { return env.streams && env.streams->stopRequested(); });
        if (const std::optional<TraceLoss> loss = trace->takeLoss())
            env.err << traceLossLine(*trace, *loss) << '\n';
    }
    return status;
}

int run(std::span<const std::string> args, CliEnvironment& env, bool& outputChecked)
{
    Options options;
    if (const std::string error = parseOptions(args, options); !error.empty())
        return usageError(env, error);
    // Help, version, the listing and the history are what they print: a lost output is their
    // failure.
    outputChecked = options.help || options.version || options.list || options.history;
    if (options.help) {
        env.out << helpText(CLI_PROGRAM) << std::flush;
        return EXIT_UPDATED;
    }
    if (options.version) {
        env.out << CLI_PROGRAM << ' ' << VERSION << " (" << env.transportVersion << ")\n"
                << std::flush;
        return EXIT_UPDATED;
    }
    if (options.history)
        return showHistory(env, options);
    return dispatch(env, options);
}

} // namespace

int runCli(std::span<const std::string> args, CliEnvironment& env)
{
    const OutputChannel outChannel = env.outChannel ? env.outChannel : streamChannel(env.out);
    const OutputChannel errChannel = env.errChannel ? env.errChannel : streamChannel(env.err);
    std::optional<StandardStreams> streams;
    try {
        streams.emplace(outChannel, errChannel, env.terminal, env.outputsShareFile, env.stops);
    } catch (const std::system_error& error) {
        std::string reason;
        writeWhole(errChannel,
                   std::string(CLI_PROGRAM) + ": cannot start a thread (" + error.what() +
                       "); nothing was sent\n",
                   OUTPUT_LEFTOVER_MS, reason);
        return EXIT_DEVICE_FAILED;
    }
    CliEnvironment queued{
        streams->out(),       streams->err(),        env.terminal,  env.realBackend,
        env.transportVersion, env.columns,           env.stops,     env.guard,
        env.escapes,          env.installedUdevRule, env.systemHold};
    queued.historyFile = env.historyFile;
    queued.loadHooks = env.loadHooks;
    queued.streams = &*streams;
    bool outputChecked = false;
    int status = EXIT_DEVICE_FAILED;
    try {
        status = run(args, queued, outputChecked);
    } catch (const std::bad_alloc&) {
        streams->err() << CLI_PROGRAM << ": out of memory\n";
        status = EXIT_DEVICE_FAILED;
    }
    const StandardStreams::End end = streams->close(status >= 128, CLI_PROGRAM, queued.endAccount);
    if (end.outputFailed && outputChecked && status == EXIT_UPDATED)
        status = EXIT_DEVICE_FAILED;
    env.outputLeftBehind = end.leftBehind;
    return status;
}

} // namespace quarvo
