/*
 * Turns the facts of a run into the journey line's text, tone, step and overall share, and keeps
 * the whole update's progress across steps. Journey is reset by begin and moved forward by
 * enterStep and progress, and it only ever raises its overall share and its last movement time.
 * runningLine reads a RunSnapshot and prefers a noticed device wait over the percentage and time
 * left. endLine chooses the closing sentence from how the run ended and, for a reached device,
 * from which region it lacks. idleLine covers the time between runs.
 */
#include "journey.h"
#include "window_texts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace quarvo {
namespace {

// stepName indexes STEP_NAMES directly, so there must be exactly one name for each of the
// UPDATE_STEP_COUNT steps.
static_assert(std::size(windowtext::STEP_NAMES) == UPDATE_STEP_COUNT);

// Longer text is cut at 255 bytes, because snprintf always writes a terminator within the buffer.
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// What a device that was reached holds after a run that did not go through.
const char* heldSentence(const DeviceState& device)
{
    // A lost link, in whichever region, is mended only by plugging the device in again.
    const bool linkLost = device.failure == FailureKind::LinkLost;
    // A missing program is told before an incomplete database, and only a device with both regions
    // whole is told that it merely was not restarted.
    if (!device.programWhole())
        return linkLost ? windowtext::END_NO_PROGRAM_LINK_LOST : windowtext::END_NO_PROGRAM;
    if (!device.databaseWhole())
        return linkLost ? windowtext::END_DATABASE_INCOMPLETE_LINK_LOST
                        : windowtext::END_DATABASE_INCOMPLETE;
    return windowtext::END_NOT_RESTARTED;
}

// A device failure before any report went out, from how its last command failed.
const char* unreachedSentence(FailureKind failure)
{
    // A refused, silent or lost device was talked to but took nothing, so these cases break out of
    // the switch to END_NOTHING_TAKEN. A stop, no failure or an absent device means it was never
    // reached.
    switch (failure) {
    case FailureKind::OpenRefused:
        return windowtext::END_OPEN_REFUSED;
    case FailureKind::DeviceAbsent:
    case FailureKind::None:
    case FailureKind::Stopped:
        return windowtext::END_NOT_REACHED;
    case FailureKind::LinkLost:
    case FailureKind::DeviceRefused:
    case FailureKind::DeviceSilent:
        break;
    }
    return windowtext::END_NOTHING_TAKEN;
}

} // namespace

const char* stepName(UpdateStep step)
{
    // No bounds check is made here, so `step` must be a valid UpdateStep.
    return windowtext::STEP_NAMES[static_cast<std::size_t>(step)];
}

std::string stepTitle(UpdateStep step)
{
    // Steps are counted from 1 for the reader: the step whose value is 1 reads as step 2 of
    // UPDATE_STEP_COUNT.
    return format(windowtext::STEP_FORMAT, static_cast<int>(step) + 1, UPDATE_STEP_COUNT,
                  stepName(step));
}

std::string durationText(std::int64_t us)
{
    // Negative durations count as zero, part seconds round up, and the cap of 359999 seconds keeps
    // the value within an int. For example, 1 µs shows as 1 second, and 61500000 µs gives 62
    // seconds, shown as 1 minute 2 seconds.
    const auto seconds = static_cast<int>(
        std::min<std::int64_t>((std::max<std::int64_t>(us, 0) + 999999) / 1000000, 359999));
    if (seconds < 60)
        return format(windowtext::SECONDS_FORMAT, seconds);
    return format(windowtext::MINUTES_FORMAT, seconds / 60, seconds % 60);
}

void Journey::begin(std::int64_t nowUs)
{
    *this = Journey();
    // The start itself counts as the last movement, so silence is measured from it.
    m_movedUs = nowUs;
}

void Journey::enterStep(const StepInfo& step, std::int64_t nowUs)
{
    m_step = step;
    // Entering a step that starts below what was already reached keeps the higher share. The start
    // is clamped to the range 0 to 1.
    m_overall = std::max(m_overall, std::clamp(step.start, 0.0, 1.0));
    m_movedUs = std::max(m_movedUs, nowUs);
}

void Journey::progress(std::uint16_t maximum, std::uint32_t position, std::int64_t nowUs)
{
    // Before any step there is no share to map onto, and a zero maximum would divide by zero.
    if (!m_step || maximum == 0)
        return;
    // The bar returns to 0 at the end of each piece of work; what was done stays done.
    const double within = std::min(1.0, static_cast<double>(position) / maximum);
    const double share = std::max(0.0, m_step->end - m_step->start);
    // For a step from 0.2 to 0.5 at position 30 of 60, within is 0.5, share is 0.3 and now is
    // 0.35. An end placed before the start gives a share of 0, so progress stays at the start.
    const double now = std::clamp(m_step->start + share * within, 0.0, 1.0);
    // Only forward movement updates the time, so a bar that restarts at 0 does not count as the
    // update moving.
    if (now > m_overall) {
        m_overall = now;
        m_movedUs = std::max(m_movedUs, nowUs);
    }
}

std::optional<UpdateStep> Journey::step() const
{
    if (!m_step)
        return std::nullopt;
    return m_step->step;
}

std::optional<NoticedWait> noticedWait(const RunSnapshot& snapshot)
{
    // A silent wait for an answer wins over a stalled erase, and a deadline of 0 means there is no
    // such wait. A deadline already past gives a negative time left, which durationText shows as 0
    // seconds.
    if (snapshot.quietUs > DEVICE_SILENCE_NOTICE_US && snapshot.waitUntilUs > 0)
        return NoticedWait{NoticedWait::Kind::Answer, snapshot.waitUntilUs - snapshot.nowUs};
    if (snapshot.stalledUs > DEVICE_SILENCE_NOTICE_US && snapshot.wholeWaitUntilUs > 0)
        return NoticedWait{NoticedWait::Kind::Erase, snapshot.wholeWaitUntilUs - snapshot.nowUs};
    return std::nullopt;
}

JourneyLine runningLine(const RunSnapshot& snapshot)
{
    JourneyLine line;
    line.tone = JourneyTone::Running;
    line.overall = snapshot.overall;
    // The unplug warning follows deviceReached alone, even before any step is named.
    line.warnUnplug = snapshot.deviceReached;
    if (!snapshot.step) {
        // Nothing has reached the device yet: no step, no time left, no warning.
        line.text = snapshot.phase == RunPhase::Flashing ? windowtext::CONNECTING
                                                         : windowtext::READING_FILES;
        return line;
    }
    line.step = snapshot.step->step;
    line.text = stepTitle(snapshot.step->step);
    // A wait for the device says how long it may still last, never how long it has lasted.
    if (const auto wait = noticedWait(snapshot)) {
        line.tone = JourneyTone::Waiting;
        // While waiting, the percentage and the time left are left out, and only the wait's upper
        // bound is shown.
        line.text += format(wait->kind == NoticedWait::Kind::Answer ? windowtext::WAITING_FORMAT
                                                                    : windowtext::STALLED_FORMAT,
                            durationText(wait->leftUs).c_str());
        return line;
    }
    // The share is truncated, so 0.999 reads as 99 percent.
    line.text += format(windowtext::OVERALL_FORMAT, static_cast<int>(snapshot.overall * 100));
    if (snapshot.timeLeftUs) {
        // With under a second left, the line says ALMOST_DONE rather than rounding up to one
        // second. Without an estimate, nothing is added.
        if (*snapshot.timeLeftUs < 1000000)
            line.text += windowtext::ALMOST_DONE;
        else
            line.text +=
                format(windowtext::TIME_LEFT_FORMAT, durationText(*snapshot.timeLeftUs).c_str());
    }
    return line;
}

JourneyLine endLine(const RunEnd& end)
{
    JourneyLine line;
    const bool reached = end.device.reached;
    // No step is named for a device that nothing reached.
    if (reached)
        line.step = end.step;
    // Failure is the default tone and only Success changes it. Every other ending leaves overall
    // at 0.
    line.tone = JourneyTone::Failure;
    switch (end.kind) {
    case EndKind::Success:
        line.tone = JourneyTone::Success;
        line.overall = 1;
        line.text = windowtext::END_SUCCESS;
        break;
    case EndKind::FilesChanged:
        line.text = windowtext::END_FILES_CHANGED;
        break;
    case EndKind::FileMissing:
    case EndKind::FileRefused:
        line.text = windowtext::END_FILES_REFUSED;
        break;
    case EndKind::OptionRefused:
        line.text = windowtext::END_OPTION_REFUSED;
        break;
    case EndKind::GuardBusy:
        line.text = windowtext::END_GUARD_BUSY;
        break;
    case EndKind::GuardHeldByOther:
    case EndKind::GuardUnavailable:
        line.text = windowtext::END_GUARD_UNAVAILABLE;
        break;
    case EndKind::DeviceNeverCame:
        line.text = windowtext::END_NOT_REACHED;
        break;
    case EndKind::SeveralDevices:
        line.text = windowtext::END_SEVERAL_DEVICES;
        break;
    case EndKind::ChosenDeviceMissing:
        line.text = windowtext::END_CHOSEN_DEVICE_MISSING;
        break;
    case EndKind::StoppedBeforeSending:
        line.text = windowtext::END_STOPPED_UNCHANGED;
        break;
    case EndKind::StoppedDuringUpdate:
        line.text = std::string(windowtext::END_STOPPED_PREFIX) + heldSentence(end.device);
        break;
    case EndKind::DeviceFailure:
        // A reached device is described by what it holds. An unreached one is described by how its
        // last command failed.
        line.text = reached ? heldSentence(end.device) : unreachedSentence(end.device.failure);
        break;
    case EndKind::OutOfMemory:
        // Out of memory and internal failures likewise describe what a reached device holds, and
        // otherwise say that nothing changed.
        line.text = reached ? heldSentence(end.device) : windowtext::END_OUT_OF_MEMORY_UNCHANGED;
        break;
    case EndKind::Internal:
        line.text = reached ? heldSentence(end.device) : windowtext::END_INTERNAL_UNCHANGED;
        break;
    }
    return line;
}

JourneyLine idleLine(const std::vector<std::string>& missing, IdleDevice device)
{
    JourneyLine line;
    // Absent, and any value not listed, falls to IDLE_READY.
    if (missing.empty())
        line.text = device == IdleDevice::Attached  ? windowtext::IDLE_READY_ATTACHED
                    : device == IdleDevice::Refused ? windowtext::IDLE_READY_REFUSED
                    : device == IdleDevice::Several ? windowtext::IDLE_SEVERAL_DEVICES
                                                    : windowtext::IDLE_READY;
    else if (missing.size() == 1)
        line.text = format(windowtext::IDLE_MISSING_FORMAT, missing.front().c_str());
    else
        line.text = windowtext::IDLE_BOTH_MISSING;
    return line;
}

} // namespace quarvo
