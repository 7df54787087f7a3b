#include "json_view.h"

#include "frontend/history.h"
#include "frontend/journey.h"
#include "platform/process_stops.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quarvo {
namespace {

// Times are in seconds to the millisecond (1234.567), always as a fraction.
double seconds(std::int64_t us) { return std::round(static_cast<double>(us) / 1e3) / 1e3; }

// Past any rate a link could reach, and within what a 64-bit integer holds.
constexpr double RATE_BOUND = 0x1p62;

// A rate as a whole number of bytes a second: an integer, as every count is.
Json wholeRate(double bytesPerSecond)
{
    if (!(std::fabs(bytesPerSecond) < RATE_BOUND))
        return Json();
    return std::llround(bytesPerSecond);
}

Json deviceStateJson(const DeviceState& device)
{
    // The same names as the history's records.
    HistoryRecord record;
    record.device = device;
    return record.toJson().at("deviceState");
}

// A wait and how long it may still last at most.
Json waitLine(const char* what, std::int64_t leftUs)
{
    Json line;
    line["event"] = "wait";
    line["for"] = what;
    line["limitS"] = seconds(std::max<std::int64_t>(leftUs, 0));
    return line;
}

const char* runWaitName(RunWait::Kind kind)
{
    switch (kind) {
    case RunWait::Kind::Guard:
        return "guard";
    case RunWait::Kind::Device:
        break;
    case RunWait::Kind::Files:
        return "files";
    }
    return "device";
}

} // namespace

void JsonView::write(Json line, std::int64_t atUs)
{
    if (m_originUs < 0)
        m_originUs = atUs;
    Json stamped;
    stamped["event"] = line["event"];
    stamped["t"] = seconds(atUs - m_originUs);
    for (const auto& member : line.items())
        if (member.key() != "event")
            stamped[member.key()] = member.value();
    m_out << jsonLine(stamped) << '\n' << std::flush;
}

void JsonView::event(const RunEvent& event, const RunSnapshot& now)
{
    Json line;
    switch (event.kind) {
    case RunEvent::Kind::Step:
        line["event"] = "step";
        line["number"] = event.step.number();
        line["of"] = UPDATE_STEP_COUNT;
        line["name"] = event.step.label();
        break;
    case RunEvent::Kind::Status:
        line["event"] = "status";
        line["text"] = event.text;
        break;
    case RunEvent::Kind::Message:
        line["event"] = "message";
        line["text"] = event.text;
        line["detail"] = event.detail;
        break;
    case RunEvent::Kind::WaitingForGuard:
    case RunEvent::Kind::WaitingForDevice:
        line = waitLine(runWaitName(event.kind == RunEvent::Kind::WaitingForGuard
                                        ? RunWait::Kind::Guard
                                        : RunWait::Kind::Device),
                        event.waitUs);
        // Told again, counting down, from a second on.
        m_lastWaitUs = m_clock.nowUs();
        break;
    case RunEvent::Kind::ConfirmationAsked:
        line["event"] = "notice";
        line["text"] = "the device is being written: a second interrupt within " +
                       std::to_string(CONFIRM_STOP_MS / 1000) + " s stops it anyway";
        break;
    case RunEvent::Kind::Warning:
        line["event"] = "notice";
        line["text"] = event.text;
        break;
    case RunEvent::Kind::Ended:
        return; // told by end()
    }
    write(std::move(line), now.nowUs);
}

void JsonView::tick(const RunSnapshot& snapshot)
{
    if (snapshot.phase == RunPhase::Ended)
        return;
    const std::int64_t now = m_clock.nowUs();
    // The run waits for the guard or the device before any step: the limit left, once a second.
    if (const auto& wait = snapshot.runWait) {
        if (now - m_lastWaitUs >= JSON_WAIT_INTERVAL_US) {
            m_lastWaitUs = now;
            write(waitLine(runWaitName(wait->kind), wait->untilUs - snapshot.nowUs),
                  snapshot.nowUs);
        }
        return;
    }
    if (!snapshot.step)
        return;
    // A wait for the device, counting down.
    const auto wait = noticedWait(snapshot);
    if (wait && now - m_lastWaitUs >= JSON_WAIT_INTERVAL_US) {
        m_lastWaitUs = now;
        write(waitLine(wait->kind == NoticedWait::Kind::Answer ? "answer" : "erase", wait->leftUs),
              snapshot.nowUs);
        return;
    }
    if (now - m_lastProgressUs < JSON_PROGRESS_INTERVAL_US)
        return;
    Json line;
    line["event"] = "progress";
    line["overall"] = std::round(snapshot.overall * 1000) / 1000;
    line["step"] = snapshot.step->number();
    line["bytesDone"] = snapshot.bytesDone;
    line["bytesTotal"] = snapshot.bytesTotal;
    line["bytesPerSecond"] = wholeRate(snapshot.bytesPerSecond);
    line["timeLeftS"] = snapshot.timeLeftUs ? Json(seconds(*snapshot.timeLeftUs)) : Json();
    const std::string text = jsonLine(line);
    if (text == m_lastProgress)
        return;
    m_lastProgress = text;
    m_lastProgressUs = now;
    write(std::move(line), snapshot.nowUs);
}

void JsonView::end(const RunEnd& end, int exitStatus, const std::string& detail,
                   const RunSnapshot& last)
{
    Json line;
    line["event"] = "end";
    line["outcome"] = endKindName(end.kind);
    line["exitStatus"] = exitStatus;
    line["stoppedBy"] = end.stoppedBy != 0 ? Json(signalName(end.stoppedBy)) : Json();
    line["detail"] = detail;
    line["deviceState"] = deviceStateJson(end.device);
    line["sentence"] = endLine(end).text;
    write(std::move(line), last.nowUs);
}

} // namespace quarvo
