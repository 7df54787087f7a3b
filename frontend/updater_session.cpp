#include "updater_session.h"
#include "window_texts.h"

#include "quarvo_version.h"

#include "hid/clock.h"
#include "hid/device_choice.h"
#include "hid/hid_device.h"
#include "hid/text_encoding.h"
#include "job/flash_job.h"
#include "protocol/device_ids.h"
#include "protocol/texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

namespace quarvo {
namespace {

// What the run is told of the platform, from what the session was given.
RunSetup runSetup(HidBackend& backend, const std::optional<History>& history,
                  const SessionPlatform& platform, RunObserver& observer)
{
    RunSetup setup{backend};
    setup.guard = platform.guard;
    setup.hold = platform.hold;
    setup.stops = platform.stops;
    setup.observer = &observer;
    setup.boxesWait = true;
    setup.history = history ? &*history : nullptr;
    setup.frontEnd = "quarvo-updater";
    setup.version = QUARVO_VERSION;
    return setup;
}

std::optional<History> historyFor(const SessionPlatform& platform)
{
    if (platform.historyFile.empty())
        return std::nullopt;
    return std::optional<History>(std::in_place, platform.historyFile);
}

} // namespace

UpdaterSession::UpdaterSession(HidBackend& backend, std::filesystem::path directory,
                               WindowView& view, std::string accessHelp, SessionPlatform platform)
    : m_backend(backend), m_directory(std::move(directory)), m_view(view),
      m_accessHelp(std::move(accessHelp)), m_platform(std::move(platform)),
      m_history(historyFor(m_platform)), m_run(runSetup(backend, m_history, m_platform, *this))
{
}

UpdaterSession::~UpdaterSession()
{
    if (!m_run.forceStop(terminateSignal()))
        std::terminate();
}

std::optional<std::string> UpdaterSession::takeGuard()
{
    std::string obstacle;
    switch (m_run.takeGuard(std::nullopt, obstacle)) {
    case UpdateRun::GuardAnswer::Acquired:
        return std::nullopt;
    case UpdateRun::GuardAnswer::AlreadyRunning:
        return std::string(ALREADY_RUNNING_TEXT);
    case UpdateRun::GuardAnswer::HeldByOther:
    case UpdateRun::GuardAnswer::Unavailable:
    case UpdateRun::GuardAnswer::Stopped:
        break;
    }
    return std::string(GUARD_UNAVAILABLE_TEXT) + "\n" + obstacle;
}

UpdaterSession::Presence UpdaterSession::probe()
{
    // One listing: several attached are not opened, as none may be updated until only one is
    // left.
    const std::vector<HidDeviceInfo> attached = listWithIds(m_backend, VENDOR_ID, PRODUCT_ID);
    if (attached.size() > 1)
        return Presence::Several;
    if (attached.empty())
        return Presence::Absent;
    // Nothing is sent; the device is closed again at once.
    std::string error;
    return m_backend.open(attached.front().path, error) ? Presence::Present : Presence::Refused;
}

void UpdaterSession::showPresence(Presence presence)
{
    m_statusFromJob = false;
    m_view.showStatus(presence == Presence::Present   ? windowtext::CONNECT_OK
                      : presence == Presence::Refused ? text::OPEN_REFUSED
                      : presence == Presence::Several ? text::SEVERAL_DEVICES
                                                      : text::CONNECT_FAILED);
    if (presence == Presence::Refused)
        showOwnBox(m_accessHelp);
}

void UpdaterSession::showOwnBox(const std::string& text, const std::string& detail)
{
    if (text.empty())
        return;
    m_boxOpen = true;
    m_view.showMessageBox(text, detail);
    m_boxOpen = false;
}

void UpdaterSession::checkDevice()
{
    m_lastCheckUs = m_backend.clock().nowUs();
    m_presence = probe();
    showIdleLine();
    showPresence(*m_presence);
}

void UpdaterSession::showIdleLine()
{
    if (m_endShown)
        return;
    std::vector<std::string> missing;
    for (const char* name : {CODE_FILE, DATABASE_FILE}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(m_directory / name, error))
            missing.emplace_back(name);
    }
    const IdleDevice device = m_presence == Presence::Present   ? IdleDevice::Attached
                              : m_presence == Presence::Refused ? IdleDevice::Refused
                              : m_presence == Presence::Several ? IdleDevice::Several
                                                                : IdleDevice::Absent;
    showJourneyLine(idleLine(missing, device));
}

void UpdaterSession::recheckDevice()
{
    if (m_jobRunning.load() || m_boxOpen)
        return;
    const std::int64_t now = m_backend.clock().nowUs();
    if (now - m_lastCheckUs < DEVICE_RECHECK_INTERVAL_US)
        return;
    m_lastCheckUs = now;
    const Presence presence = probe();
    const Presence before = m_presence.value_or(presence);
    m_presence = presence;
    if (presence != before) {
        // A job's result stays on screen until a device is attached again or becomes usable (as
        // when its permissions are mended): not when it leaves, as a restarted device does. A
        // second device attached is said at once: no update may start meanwhile.
        const bool overrides = presence == Presence::Present || presence == Presence::Several;
        if (m_statusFromJob && before != Presence::Absent && !overrides)
            return;
        showPresence(presence);
        if (overrides)
            m_endShown = false;
    }
    // The update files may have come or gone since the last look.
    showIdleLine();
}

void UpdaterSession::tick()
{
    if (!m_jobRunning.load()) {
        recheckDevice();
        return;
    }
    // What the job told since the last look comes first, then its progress as of then.
    runPendingCalls();
}

bool UpdaterSession::requestClose()
{
    if (!m_jobRunning.load())
        return true;
    if (!m_boxOpen) {
        // The job's end closes this box (finishJob), leaving the window with the result.
        m_closeRefusalOpen = true;
        showOwnBox(windowtext::UPDATE_RUNNING);
        m_closeRefusalOpen = false;
    }
    return false;
}

bool UpdaterSession::startUpdate()
{
    if (m_jobRunning.load())
        return true;
    m_jobRunning = true;
    m_endShown = false;
    m_barMaximum = 0;
    m_barPosition = 0;
    m_overallShown = 0;
    m_view.jobStarted();
    m_view.showProgress(0, 0);
    showJourneyLine(runningLine(RunSnapshot{}));
    JobRequest request;
    request.directory = m_directory;
    request.holdSystem = m_platform.hold != nullptr;
    request.simulated = m_platform.simulated;
    request.loadHooks = m_platform.loadHooks;
    if (m_run.start(std::move(request)))
        return true;
    // No thread, no job: the press has no effect beyond the end the run published.
    runPendingCalls();
    return false;
}

void UpdaterSession::pollStops()
{
    if (m_platform.stops)
        m_platform.stops->drainWakeups();
    const int signal = m_run.pollStops();
    // While a job runs it stops between reports, and the window ends with it (finishJob).
    if (signal != 0 && !m_jobRunning.load())
        m_view.endRequested(signal);
}

bool UpdaterSession::endSession(int signal)
{
    const bool ended = stopJob(signal);
    if (ended)
        m_view.endRequested(signal);
    return ended;
}

bool UpdaterSession::stopJob() { return stopJob(terminateSignal()); }

bool UpdaterSession::stopJob(int signal)
{
    if (!m_jobRunning.load())
        return true;
    ++m_stopsMade;
    if (!m_run.forceStop(signal))
        return false;
    // What the stopped job would still have shown is not shown.
    m_run.takeEvents();
    finishJob(false);
    return true;
}

void UpdaterSession::finishJob(bool withBoxes)
{
    const RunSnapshot snap = m_run.snapshot();
    const RunEnd end = snap.end.value_or(RunEnd{});
    m_jobRunning = false;
    // What the job learnt of the device is where the re-checks start from.
    m_presence = end.kind == EndKind::SeveralDevices                 ? Presence::Several
                 : end.openFailure == HidDevice::OpenState::NotFound ? Presence::Absent
                 : end.openFailure == HidDevice::OpenState::Refused  ? Presence::Refused
                                                                     : Presence::Present;
    m_lastCheckUs = m_backend.clock().nowUs();
    m_statusFromJob = true;
    if (snap.barMaximum != m_barMaximum || snap.barPosition != m_barPosition) {
        m_barMaximum = snap.barMaximum;
        m_barPosition = snap.barPosition;
        m_view.showProgress(m_barMaximum, m_barPosition);
    }
    const JourneyLine line = endLine(end);
    showJourneyLine(line);
    m_endShown = true;
    // The log tells the stop with the sentence that says what the device holds.
    if (end.stoppedBy != 0)
        m_view.logLine(std::string("stopped by ") + signalName(end.stoppedBy) + ": " + line.text);
    m_view.jobEnded(end);
    if (m_closeRefusalOpen)
        m_view.closeMessageBox();
    // The boxes come over the window as the end left it: the status, the end's sentence and the
    // box say the same, and no warning not to unplug stands beside a box that may ask for it.
    if (withBoxes) {
        if (end.failure.code == FailureCode::Internal)
            showOwnBox(windowtext::JOB_CRASHED, end.failure.context);
        if (end.openFailure == HidDevice::OpenState::Refused)
            showOwnBox(m_accessHelp);
    }
    if (end.stoppedBy != 0 && withBoxes)
        m_view.endRequested(end.stoppedBy);
}

void UpdaterSession::runPendingCalls()
{
    const unsigned stops = m_stopsMade;
    RunSnapshot after;
    for (const RunEvent& event : m_run.takeEvents(after)) {
        // A stop made meanwhile (the view may stop the job from what it is shown) has dropped
        // what is left.
        if (stops != m_stopsMade)
            return;
        handle(event);
    }
    if (stops == m_stopsMade && m_jobRunning.load())
        showRunning(after);
}

void UpdaterSession::handle(const RunEvent& event)
{
    switch (event.kind) {
    case RunEvent::Kind::Status:
        m_view.showStatus(event.text);
        break;
    case RunEvent::Kind::Message: {
        // The box is open for as long as the user takes; the worker waits for it.
        const unsigned stops = m_stopsMade;
        m_view.showMessageBox(event.text, boxDetail(event.detail));
        if (stops == m_stopsMade)
            m_run.answerBox();
        break;
    }
    case RunEvent::Kind::Step: {
        // Every step is shown, in order, even when the job went through several meanwhile.
        m_overallShown = std::max(m_overallShown, event.step.start);
        // Steps are told from the first report sent to the device on.
        RunSnapshot entered;
        entered.phase = RunPhase::Flashing;
        entered.deviceReached = true;
        entered.step = event.step;
        entered.overall = m_overallShown;
        showJourneyLine(runningLine(entered));
        break;
    }
    case RunEvent::Kind::ConfirmationAsked:
        m_view.logLine("the device is being written; stopping now leaves it "
                       "without a working program. Interrupt again within " +
                       std::to_string(CONFIRM_STOP_MS / 1000) + " seconds to stop anyway.");
        break;
    case RunEvent::Kind::Warning:
        m_view.logLine(event.text);
        break;
    case RunEvent::Kind::WaitingForGuard:
    case RunEvent::Kind::WaitingForDevice:
        break;
    case RunEvent::Kind::Ended:
        finishJob(true);
        break;
    }
}

void UpdaterSession::showRunning(const RunSnapshot& snap)
{
    if (snap.phase == RunPhase::Ended)
        return; // the end comes with its event
    m_overallShown = std::max(m_overallShown, snap.overall);
    RunSnapshot shown = snap;
    shown.overall = m_overallShown;
    const auto [maximum, position] = shownBar(shown);
    if (maximum != m_barMaximum || position != m_barPosition) {
        m_barMaximum = maximum;
        m_barPosition = position;
        m_view.showProgress(m_barMaximum, m_barPosition);
    }
    showJourneyLine(runningLine(shown));
}

std::pair<std::uint16_t, std::uint32_t> UpdaterSession::shownBar(const RunSnapshot& snap)
{
    const auto wait = noticedWait(snap);
    if (!wait || wait->kind != NoticedWait::Kind::Erase || !snap.step || snap.barMaximum == 0)
        return {snap.barMaximum, snap.barPosition};
    // The erase's records go round without getting further: the bar stands where the erase
    // honestly got to (the furthest the whole update reached within this step), as the line says
    // it makes no progress, instead of following each record back down and up again.
    const StepInfo& step = *snap.step;
    const double share = step.end - step.start;
    const double within =
        share > 0 ? std::clamp((snap.overall - step.start) / share, 0.0, 1.0) : 0.0;
    return {snap.barMaximum, static_cast<std::uint32_t>(std::lround(within * snap.barMaximum))};
}

void UpdaterSession::showJourneyLine(const JourneyLine& line)
{
    // The line is redrawn only when it reads differently (or changes its tone or its warning).
    const std::string key = line.text + char('0' + static_cast<int>(line.tone)) +
                            char('0' + static_cast<int>(line.warnUnplug)) +
                            std::to_string(static_cast<int>(line.overall * 1000));
    if (key == m_journeyShown)
        return;
    m_journeyShown = key;
    m_view.showJourney(line);
}

void UpdaterSession::copyLastRecord()
{
    // The run keeps its record just after it told the end: the last one is the one asked for.
    if (!m_jobRunning.load())
        m_run.waitForWorker(RECORD_KEEP_WAIT_MS);
    std::string error;
    std::optional<std::vector<Json>> records;
    if (m_history)
        records = m_history->read(error);
    if (!records || records->empty()) {
        showOwnBox(windowtext::NO_RECORD, error);
        return;
    }
    const std::string text = HistoryRecord::fromJson(records->back())->readable();
    showOwnBox(m_view.copyToClipboard(text) ? windowtext::RECORD_COPIED
                                            : windowtext::RECORD_NOT_COPIED);
}

std::string UpdaterSession::boxDetail(const std::string& reason) const
{
    // The job's boxes are about its update files: their detail says where they were looked for,
    // and why this one was refused.
    std::string detail = windowtext::FILES_FOLDER;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(m_directory, error);
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about operator+ on a literal.
    detail.append("\n").append(printable(utf8FromPath(error ? m_directory : folder)));
    if (!reason.empty())
        detail.append("\n(").append(reason).append(")");
    return detail;
}

} // namespace quarvo
