#include "update_run.h"

#include "hid/clock.h"
#include "hid/device_choice.h"
#include "hid/text_encoding.h"
#include "protocol/device_ids.h"
#include "protocol/texts.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace quarvo {
namespace {

// What failed, from the job's outcome.
FailureCode failureCodeOf(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::Success:
        return FailureCode::None;
    case JobOutcome::MissingFile:
        return FailureCode::FileMissing;
    case JobOutcome::InputRefused:
        return FailureCode::FileRefused;
    case JobOutcome::OutOfMemory:
        return FailureCode::OutOfMemory;
    case JobOutcome::FilesChanged:
        return FailureCode::FilesChanged;
    case JobOutcome::DeviceFailed:
        break;
    }
    return FailureCode::Device;
}

// The bytes a page of programming carries: the bar counts pages while data is written.
constexpr std::uint64_t BYTES_PER_PAGE = PAGE_SIZE;
// The rate is shown once a region's data has gone for this long: before that it says little.
constexpr std::int64_t RATE_AFTER_US = 200000;

bool writesData(const std::optional<StepInfo>& step)
{
    return step && (step->step == UpdateStep::CodeWrite || step->step == UpdateStep::DatabaseWrite);
}

// Calls `done` when it goes out of scope, whichever way the scope is left.
template <typename Done> struct AtScopeEnd {
    Done done;
    ~AtScopeEnd() { done(); }
};
// Spelt out for compilers without deduction for aggregates (clang before 17).
template <typename Done> AtScopeEnd(Done) -> AtScopeEnd<Done>;

// An update file as its record keeps it: its size and SHA-256 only where the loading learnt them
// (a file never sized is no file of 0 bytes), and how far the loading came with it.
HistoryRecord::File recordedFile(const LoadedFile& file)
{
    HistoryRecord::File entry{file.path.filename().string(), std::nullopt, {}};
    switch (file.reach) {
    case LoadReach::NotTried:
        entry.state = "not opened";
        break;
    case LoadReach::OpenFailed:
        entry.state = "could not be opened";
        break;
    case LoadReach::Opened:
        entry.state = "not read";
        break;
    case LoadReach::Sized:
        entry.size = file.size;
        entry.state = "not read";
        break;
    case LoadReach::Read:
        entry.size = file.size;
        entry.sha256 = file.sha256;
        entry.state = "read";
        break;
    }
    return entry;
}

} // namespace

UpdateRun::UpdateRun(RunSetup setup) : m_setup(setup) {}

UpdateRun::~UpdateRun()
{
    if (!forceStop(terminateSignal()))
        std::terminate();
}

UpdateRun::GuardAnswer UpdateRun::takeGuard(std::optional<std::int64_t> waitUs,
                                            std::string& obstacle)
{
    if (!m_setup.guard)
        return GuardAnswer::Acquired;
    Clock& clock = m_setup.backend.clock();
    const std::int64_t deadlineUs = clock.nowUs() + waitUs.value_or(0);
    bool told = false;
    const AtScopeEnd waitEnded{[this] { setRunWait(std::nullopt); }};
    for (;;) {
        // Held by another updater, or by a program that is no updater: either may let go.
        GuardAnswer held = GuardAnswer::AlreadyRunning;
        switch (m_setup.guard->acquire()) {
        case InstanceGuard::Result::Acquired:
            return GuardAnswer::Acquired;
        case InstanceGuard::Result::AlreadyRunning:
            break;
        case InstanceGuard::Result::HeldByOther:
            held = GuardAnswer::HeldByOther;
            obstacle = m_setup.guard->obstacle();
            break;
        case InstanceGuard::Result::Unavailable:
            obstacle = m_setup.guard->obstacle();
            return GuardAnswer::Unavailable;
        }
        const std::int64_t now = clock.nowUs();
        if (!waitUs || now >= deadlineUs)
            return held;
        if (!told) {
            told = true;
            setRunWait(RunWait{RunWait::Kind::Guard, deadlineUs});
            RunEvent event;
            event.kind = RunEvent::Kind::WaitingForGuard;
            event.waitUs = deadlineUs - now;
            publish(std::move(event));
        }
        if (pollStops() != 0)
            return GuardAnswer::Stopped;
        clock.sleepUntilUs(std::min(now + RUN_WAIT_POLL_US, deadlineUs));
    }
}

UpdateRun::DeviceWait UpdateRun::waitForDevice(std::int64_t waitUs, const std::string& deviceId)
{
    Clock& clock = m_setup.backend.clock();
    const std::int64_t deadlineUs = clock.nowUs() + waitUs;
    setRunWait(RunWait{RunWait::Kind::Device, deadlineUs});
    const AtScopeEnd waitEnded{[this] { setRunWait(std::nullopt); }};
    RunEvent event;
    event.kind = RunEvent::Kind::WaitingForDevice;
    event.waitUs = waitUs;
    publish(std::move(event));
    for (;;) {
        for (const HidDeviceInfo& info : listWithIds(m_setup.backend, VENDOR_ID, PRODUCT_ID))
            if (deviceId.empty() || namesDevice(info, deviceId))
                return DeviceWait::Attached;
        if (pollStops() != 0)
            return DeviceWait::Stopped;
        const std::int64_t now = clock.nowUs();
        if (now >= deadlineUs)
            return DeviceWait::Expired;
        clock.sleepUntilUs(std::min(now + RUN_WAIT_POLL_US, deadlineUs));
    }
}

bool UpdateRun::start(JobRequest request)
{
    if (running())
        return false;
    if (m_worker.joinable())
        m_worker.join();
    {
        const std::lock_guard lock(m_mutex);
        m_phase = RunPhase::Loading;
        m_status.clear();
        m_bar = {};
        const std::int64_t now = m_setup.backend.clock().nowUs();
        m_journey.begin(now);
        m_timeLeft.begin(now);
        m_heardUs = now;
        m_wait = {};
        m_failing = false;
        m_reached = false;
        m_writeStartUs = 0;
        m_end.reset();
        m_policy = {};
        m_boxOpen = false;
        m_released = false;
        m_running = true;
        m_workerEnded = false;
    }
    try {
        m_worker = std::thread([this, request = std::move(request)] { runJob(request); });
    } catch (const std::system_error& error) {
        RunEnd end;
        end.failure = {FailureCode::Internal,
                       std::string("cannot start the update's thread: ") + error.what()};
        weighEnd(end, false);
        finish(std::move(end), true);
        return false;
    }
    return true;
}

bool UpdateRun::running() const
{
    const std::lock_guard lock(m_mutex);
    return m_running;
}

RunSnapshot UpdateRun::snapshot() const
{
    const std::int64_t now = m_setup.backend.clock().nowUs();
    const std::lock_guard lock(m_mutex);
    return snapshotLocked(now);
}

RunSnapshot UpdateRun::snapshotLocked(std::int64_t now) const
{
    RunSnapshot snap;
    snap.phase = m_phase;
    snap.nowUs = now;
    snap.status = m_status;
    snap.deviceReached = m_reached;
    // No step is named, and no time counted, for a device that nothing has reached yet.
    if (m_reached)
        snap.step = m_journey.stepInfo();
    snap.overall = m_journey.overall();
    snap.barMaximum = m_bar.maximum();
    snap.barPosition = m_bar.shown();
    snap.systemHeld = m_systemHeld;
    snap.failing = m_failing;
    snap.end = m_end;
    snap.runWait = m_runWait;
    if (!m_running)
        return snap;
    snap.quietUs = std::max<std::int64_t>(0, now - m_heardUs);
    snap.stalledUs = std::max<std::int64_t>(0, now - m_journey.movedUs());
    snap.waitUntilUs = m_wait.untilUs;
    snap.wholeWaitUntilUs = m_wait.wholeUntilUs;
    if (m_reached)
        snap.timeLeftUs = m_timeLeft.leftUs(now);
    if (writesData(snap.step) && snap.barMaximum > 0) {
        snap.bytesDone = snap.barPosition * BYTES_PER_PAGE;
        snap.bytesTotal = snap.barMaximum * BYTES_PER_PAGE;
        const std::int64_t elapsedUs = now - m_writeStartUs;
        if (snap.bytesDone > 0 && elapsedUs > RATE_AFTER_US)
            snap.bytesPerSecond =
                static_cast<double>(snap.bytesDone) * 1e6 / static_cast<double>(elapsedUs);
    }
    return snap;
}

std::vector<RunEvent> UpdateRun::takeEvents(RunSnapshot& snapshot)
{
    const std::int64_t now = m_setup.backend.clock().nowUs();
    const std::lock_guard lock(m_mutex);
    snapshot = snapshotLocked(now);
    return takeEventsLocked();
}

std::vector<RunEvent> UpdateRun::takeEvents()
{
    const std::lock_guard lock(m_mutex);
    return takeEventsLocked();
}

std::vector<RunEvent> UpdateRun::takeEventsLocked()
{
    m_notified = false;
    std::vector<RunEvent> events(std::make_move_iterator(m_events.begin()),
                                 std::make_move_iterator(m_events.end()));
    m_events.clear();
    return events;
}

void UpdateRun::waitForChange(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_notified; });
}

std::size_t UpdateRun::pendingBoxesAndEnds() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_events.begin(), m_events.end(), [](const auto& e) {
            return e.kind == RunEvent::Kind::Message || e.kind == RunEvent::Kind::Ended;
        }));
}

void UpdateRun::answerBox()
{
    {
        const std::lock_guard lock(m_mutex);
        m_boxOpen = false;
    }
    m_changed.notify_all();
}

int UpdateRun::pollStops()
{
    int stopped = 0;
    bool asked = false;
    {
        const std::lock_guard lock(m_mutex);
        const std::size_t before = m_events.size();
        weighRequests();
        asked = m_events.size() != before;
        stopped = m_policy.stoppedBy();
    }
    if (asked)
        notify();
    return stopped;
}

int UpdateRun::stoppedBy() const
{
    const std::lock_guard lock(m_mutex);
    return m_policy.stoppedBy();
}

bool UpdateRun::waitForWorker(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_workerEnded; });
}

bool UpdateRun::forceStop(int signal)
{
    std::unique_lock lock(m_mutex);
    // A worker that has told the end may still be keeping its record: the stop ends a wait
    // for the history's lock too.
    if (!m_workerEnded) {
        m_policy.force(signal);
        m_released = true;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(JOB_STOP_TIMEOUT_MS),
                                [this] { return m_workerEnded; }))
            return false;
    }
    lock.unlock();
    if (m_worker.joinable())
        m_worker.join();
    return true;
}

void UpdateRun::abandon()
{
    if (m_worker.joinable())
        m_worker.detach();
}

void UpdateRun::weighRequests()
{
    m_policy.weighFrom(m_setup.stops, [this] {
        RunEvent event;
        event.kind = RunEvent::Kind::ConfirmationAsked;
        m_events.push_back(std::move(event));
    });
}

bool UpdateRun::shouldStop()
{
    bool stop = false;
    bool asked = false;
    {
        const std::lock_guard lock(m_mutex);
        // Until the first report goes out nothing is at risk; marking it now, before the requests
        // are weighed, leaves no moment in which a request is weighed by the wrong rules: one that
        // came before now stops at once, one that comes from now on is weighed as the device's.
        // The job also asks while it waits for its files to settle, when nothing is at risk yet.
        if (!m_policy.atRisk() && m_phase == RunPhase::Flashing)
            m_policy.setAtRisk(true, monotonicMs());
        const std::size_t before = m_events.size();
        weighRequests();
        asked = m_events.size() != before;
        stop = m_policy.stoppedBy() != 0;
    }
    if (asked)
        notify();
    return stop;
}

void UpdateRun::publish(RunEvent event)
{
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    notify();
}

void UpdateRun::notify()
{
    bool tell = false;
    {
        const std::lock_guard lock(m_mutex);
        tell = !std::exchange(m_notified, true);
    }
    if (!tell)
        return;
    m_changed.notify_all();
    if (m_setup.observer)
        m_setup.observer->runChanged();
}

void UpdateRun::runJob(const JobRequest& request)
{
    // Signals go to the front end's thread: none interrupts the device's transfers here.
    blockStopSignals();
    RunEnd end;
    bool completed = false;
    // Every command of the job lists the chosen device alone, so that none opens another.
    ChosenDeviceBackend chosen(m_setup.backend, request.deviceId);
    CommandContext ctx{chosen, *this};
    ctx.stopRequested = [this] { return shouldStop(); };
    m_context = &ctx;
    m_tap = request.tap;
    m_startedAt = utcTimestamp();
    m_startedSteady = std::chrono::steady_clock::now();
    m_stepsEntered.clear();
    m_filesRead.clear();
    m_filesChecked = false;
    try {
        completed = flash(request, ctx, chosen, end.failure, end.attached);
    } catch (const std::bad_alloc&) {
        end.failure = {FailureCode::OutOfMemory,
                       ctx.device.reached ? "out of memory while the device was being written"
                                          : "out of memory before anything was sent"};
    } catch (const std::exception& error) {
        end.failure = {FailureCode::Internal, error.what()};
    } catch (...) {
        end.failure = {FailureCode::Internal, "an unknown exception"};
    }
    m_context = nullptr;
    m_tap = nullptr;
    end.device = ctx.device;
    end.openFailure = ctx.openFailure;
    // The job's own account of its failure, where the run had none of its own to give.
    if (end.failure.code != FailureCode::None && end.failure.context.empty())
        end.failure.context = std::move(ctx.detail);
    // The job has ended and nothing more goes to the device: from now on any request stops at once
    // (an interrupt asks for no confirmation), the wait for the history's lock included.
    {
        const std::lock_guard lock(m_mutex);
        m_policy.setAtRisk(false, monotonicMs());
    }
    // The end is weighed once and told first: the record says what the user was told, and
    // neither the end, nor the account of the device, nor the guard's release waits on the
    // history (another program may hold its lock for a while).
    weighEnd(end, completed);
    const RunEnd told = end;
    finish(std::move(end), false);
    try {
        keepRecord(request, ctx, told);
    } catch (const std::bad_alloc&) {
        // No memory for the record: the end was told.
    }
    {
        const std::lock_guard lock(m_mutex);
        m_workerEnded = true;
    }
    m_changed.notify_all();
    notify();
}

bool UpdateRun::flash(const JobRequest& request, CommandContext& ctx, ChosenDeviceBackend& chosen,
                      RunFailure& failure, std::vector<HidDeviceInfo>& attached)
{
    Clock& clock = m_setup.backend.clock();
    // The guard and the device share the wait asked for; the files' own wait to settle has a
    // bound of its own and takes nothing from it.
    std::int64_t waitEndUs = clock.nowUs() + request.waitUs.value_or(0);
    if (request.takeGuard) {
        std::string obstacle;
        switch (takeGuard(request.waitUs, obstacle)) {
        case GuardAnswer::Acquired:
            break;
        case GuardAnswer::AlreadyRunning:
            failure = {FailureCode::GuardBusy, "another updater is running; nothing was sent"};
            return false;
        case GuardAnswer::HeldByOther:
            failure = {FailureCode::GuardHeldByOther,
                       "another program holds the updaters' lock, so nothing was sent: " +
                           obstacle};
            return false;
        case GuardAnswer::Unavailable:
            failure = {FailureCode::GuardUnavailable,
                       "cannot make sure that no other updater is running, so nothing was sent: " +
                           obstacle};
            return false;
        case GuardAnswer::Stopped:
            return false;
        }
    }
    UpdateFiles files;
    const std::int64_t loadStartUs = clock.nowUs();
    const JobOutcome loaded = loadUpdateFiles(ctx, request.directory, files, request.loadHooks);
    setRunWait(std::nullopt);
    waitEndUs += clock.nowUs() - loadStartUs;
    for (const LoadedFile* file : {&files.code, &files.database})
        if (!file->path.empty())
            m_filesRead.push_back(recordedFile(*file));
    m_filesChecked = files.code.checked && files.database.checked;
    if (loaded != JobOutcome::Success) {
        failure.code = failureCodeOf(loaded);
        return false;
    }
    if (request.afterLoad) {
        if (std::string refusal = request.afterLoad(); !refusal.empty()) {
            failure = {FailureCode::OptionRefused, std::move(refusal)};
            return false;
        }
    }
    if (request.waitUs) {
        {
            const std::lock_guard lock(m_mutex);
            m_phase = RunPhase::WaitingForDevice;
        }
        switch (
            waitForDevice(std::max<std::int64_t>(0, waitEndUs - clock.nowUs()), request.deviceId)) {
        case DeviceWait::Attached:
            break;
        case DeviceWait::Expired:
            setStatus(text::CONNECT_FAILED);
            // With one named, others may well be attached: the one waited for is named.
            failure = {FailureCode::DeviceNeverCame,
                       (request.deviceId.empty()
                            ? std::string("no bootloader")
                            : "no bootloader with the path or serial number '" +
                                  printable(request.deviceId) + "'") +
                           " was attached within " +
                           std::to_string((*request.waitUs + 999999) / 1000000) + " s"};
            return false;
        case DeviceWait::Stopped:
            return false;
        }
    }
    if (!choiceMade(request.deviceId, chosen, failure, attached))
        return false;
    {
        const std::lock_guard lock(m_mutex);
        m_phase = RunPhase::Flashing;
    }
    // The system is given back whatever way the job leaves.
    struct HoldRelease {
        UpdateRun& run;
        SystemHold* hold = nullptr;
        ~HoldRelease()
        {
            if (!hold)
                return;
            hold->release();
            const std::lock_guard lock(run.m_mutex);
            run.m_systemHeld = false;
        }
    } release{*this};
    if (request.holdSystem && m_setup.hold) {
        release.hold = m_setup.hold;
        // A stop while logind is asked ends the asking at once; the job then stops before its
        // first report.
        const std::string warning = m_setup.hold->take([this] { return pollStops() != 0; });
        {
            const std::lock_guard lock(m_mutex);
            m_systemHeld = m_setup.hold->held();
        }
        if (!warning.empty()) {
            RunEvent event;
            event.kind = RunEvent::Kind::Warning;
            event.text = warning;
            publish(std::move(event));
        }
    }
    const JobOutcome flashed = flashUpdate(ctx, files);
    failure.code = failureCodeOf(flashed);
    return flashed == JobOutcome::Success || flashed == JobOutcome::FilesChanged;
}

bool UpdateRun::choiceMade(const std::string& deviceId, ChosenDeviceBackend& chosen,
                           RunFailure& failure, std::vector<HidDeviceInfo>& attached)
{
    DeviceChoice choice =
        chooseDevice(listWithIds(m_setup.backend, VENDOR_ID, PRODUCT_ID), deviceId);
    const std::string count = std::to_string(choice.attached.size());
    switch (choice.kind) {
    case DeviceChoice::Kind::NoneAttached:
        return true;
    case DeviceChoice::Kind::One:
        if (deviceId.empty())
            chosen.pin(choice.attached.front().path);
        return true;
    case DeviceChoice::Kind::Several:
        setStatus(text::SEVERAL_DEVICES);
        failure.code = FailureCode::SeveralDevices;
        failure.context =
            deviceId.empty()
                ? count + " bootloaders are attached and none was chosen, so nothing was sent to "
                          "any of them"
                : std::string("'")
                      .append(printable(deviceId))
                      .append("' names ")
                      .append(std::to_string(choice.named))
                      .append(" of the ")
                      .append(count)
                      .append(" bootloaders attached, so nothing was sent to any of them");
        break;
    case DeviceChoice::Kind::NoMatch:
        setStatus(text::CHOSEN_DEVICE_MISSING);
        failure.code = FailureCode::ChosenDeviceMissing;
        failure.context = "no attached bootloader has the path or serial number '" +
                          printable(deviceId) + "', so nothing was sent";
        if (choice.attached.empty())
            failure.context += "; no bootloader is attached";
        break;
    }
    attached = std::move(choice.attached);
    return false;
}

void UpdateRun::keepRecord(const JobRequest& request, const CommandContext& ctx, const RunEnd& end)
{
    // An update that never began (the guard refused it, the front end refused to go on) leaves
    // no record.
    switch (end.kind) {
    case EndKind::OptionRefused:
    case EndKind::GuardBusy:
    case EndKind::GuardHeldByOther:
    case EndKind::GuardUnavailable:
        return;
    default:
        break;
    }
    if (!m_setup.history)
        return;
    HistoryRecord record;
    record.time = m_startedAt;
    record.frontEnd = m_setup.frontEnd;
    record.version = m_setup.version;
    record.simulated = request.simulated;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(request.directory, error);
    record.folder = printable(utf8FromPath(error ? request.directory : folder));
    record.files = m_filesRead;
    record.checked = m_filesChecked ? "SHA256SUMS" : "unchecked";
    if (ctx.opened) {
        record.devicePath = printable(ctx.opened->path);
        record.deviceProduct = printable(ctx.opened->product);
        record.deviceSerial = printable(ctx.opened->serial);
    }
    record.steps = m_stepsEntered;
    record.device = end.device;
    record.outcome = endKindName(end.kind);
    if (end.stoppedBy != 0)
        record.stoppedBy = signalName(end.stoppedBy);
    record.detail = endDetail(end);
    // The sentence every front end ended on, so that support reads what the driver was told.
    record.sentence = endLine(end).text;
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - m_startedSteady)
                            .count();
    // Another program holding the file's lock is waited for a while, and not at all once a stop
    // came: the run's end, and the guard it holds, must not wait on that program.
    std::string why;
    if (!m_setup.history->append(record, why, [this] { return pollStops() != 0; })) {
        RunEvent event;
        event.kind = RunEvent::Kind::Warning;
        event.text = printable(utf8FromPath(m_setup.history->file())) + ": " + why;
        publish(std::move(event));
    }
}

void UpdateRun::weighEnd(RunEnd& end, bool completed)
{
    const std::lock_guard lock(m_mutex);
    // A stop that came while a failure was ending the job still counts; after an update that
    // went through none does (the device works).
    weighRequests();
    end.stoppedBy = completed ? 0 : m_policy.stoppedBy();
    // A job that neither went through, nor failed, nor was stopped would otherwise read as a
    // success.
    if (!completed && end.failure.code == FailureCode::None && end.stoppedBy == 0)
        end.failure = {FailureCode::Internal, "the update ended without a result"};
    end.kind = endKindOf(end.failure.code, end.stoppedBy, end.device.reached);
    end.lastStatus = m_status;
    end.step = m_journey.step();
}

void UpdateRun::finish(RunEnd end, bool workerEnded)
{
    {
        const std::lock_guard lock(m_mutex);
        if (end.succeeded())
            m_journey.complete();
        m_policy.setAtRisk(false, monotonicMs());
        m_end = std::move(end);
        m_phase = RunPhase::Ended;
        m_running = false;
        m_workerEnded = workerEnded;
        RunEvent event;
        event.kind = RunEvent::Kind::Ended;
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
    notify();
}

void UpdateRun::heard() { m_heardUs = m_setup.backend.clock().nowUs(); }

void UpdateRun::beginFilesWait(std::int64_t untilUs)
{
    setRunWait(RunWait{RunWait::Kind::Files, untilUs});
}

void UpdateRun::setRunWait(std::optional<RunWait> wait)
{
    const std::lock_guard lock(m_mutex);
    m_runWait = wait;
}

void UpdateRun::setStatus(const std::string& text)
{
    {
        const std::lock_guard lock(m_mutex);
        heard();
        m_status = text;
        // A command that fails records how in the device's state before it shows its text.
        if (m_context && m_context->device.failure != FailureKind::None)
            m_failing = true;
        RunEvent event;
        event.kind = RunEvent::Kind::Status;
        event.text = text;
        event.failing = m_failing;
        m_events.push_back(std::move(event));
    }
    if (m_tap)
        m_tap->setStatus(text);
    notify();
}

void UpdateRun::setProgressRange(std::uint32_t maximum)
{
    {
        const std::lock_guard lock(m_mutex);
        const std::int64_t now = m_setup.backend.clock().nowUs();
        heard();
        m_bar.setRange(maximum);
        m_writeStartUs = now;
        m_journey.progress(m_bar.maximum(), m_bar.shown(), now);
        m_timeLeft.progress(m_bar.maximum(), m_bar.shown(), now);
    }
    if (m_tap)
        m_tap->setProgressRange(maximum);
    notify();
}

void UpdateRun::setProgressPos(std::uint32_t position)
{
    {
        const std::lock_guard lock(m_mutex);
        const std::int64_t now = m_setup.backend.clock().nowUs();
        heard();
        m_bar.setPos(position);
        m_journey.progress(m_bar.maximum(), m_bar.shown(), now);
        m_timeLeft.progress(m_bar.maximum(), m_bar.shown(), now);
    }
    if (m_tap)
        m_tap->setProgressPos(position);
    notify();
}

void UpdateRun::showMessage(const std::string& text)
{
    {
        const std::lock_guard lock(m_mutex);
        RunEvent event;
        event.kind = RunEvent::Kind::Message;
        event.text = text;
        if (m_context)
            event.detail = m_context->detail;
        m_events.push_back(std::move(event));
        m_boxOpen = m_setup.boxesWait;
    }
    if (m_tap)
        m_tap->showMessage(text);
    notify();
    // As long as the user takes to dismiss it, unless a forced stop releases the worker first.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_boxOpen || m_released; });
}

void UpdateRun::beginWait(const WaitInfo& wait)
{
    {
        const std::lock_guard lock(m_mutex);
        heard();
        m_wait = wait;
    }
    if (m_tap)
        m_tap->beginWait(wait);
}

void UpdateRun::beginStep(const StepInfo& step)
{
    {
        const std::lock_guard lock(m_mutex);
        const std::int64_t now = m_setup.backend.clock().nowUs();
        heard();
        m_journey.enterStep(step, now);
        m_timeLeft.enterStep(step, now);
        if (m_reached)
            publishStepLocked();
    }
    if (m_tap)
        m_tap->beginStep(step);
    notify();
}

void UpdateRun::deviceReached()
{
    {
        const std::lock_guard lock(m_mutex);
        heard();
        m_reached = true;
        // The step the first report belongs to is told now, before anything that follows it.
        publishStepLocked();
    }
    if (m_tap)
        m_tap->deviceReached();
    notify();
}

void UpdateRun::publishStepLocked()
{
    if (!m_journey.stepInfo())
        return;
    m_stepsEntered.emplace_back(m_journey.stepInfo()->label());
    RunEvent event;
    event.kind = RunEvent::Kind::Step;
    event.step = *m_journey.stepInfo();
    m_events.push_back(std::move(event));
}

} // namespace quarvo
