#include "history.h"
#include "run_end.h"

#include "hid/text_encoding.h"
#include "job/flash_job.h"
#include "platform/durable_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

namespace quarvo {
namespace {

constexpr std::array<const char*, 5> REGION_STATE_NAMES = {"untouched", "being erased", "erased",
                                                           "partly written", "written"};
constexpr std::array<const char*, 7> FAILURE_NAMES = {
    "none",           "device absent", "open refused", "link lost",
    "device refused", "device silent", "stopped"};
constexpr std::array<const char*, DEVICE_REGION_COUNT> REGION_NAMES = {"program", "header",
                                                                       "database"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<const char*, N>& names, const std::string& name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<Enum>(i);
    return std::nullopt;
}

// A member of a record as it was read (a line edited by hand may hold anything): null where
// there is none or `json` is no object; text, flag and list as empty where of another type.
const Json& member(const Json& json, const char* name)
{
    static const Json NONE;
    if (!json.is_object())
        return NONE;
    const auto found = json.find(name);
    return found == json.end() ? NONE : *found;
}

std::string textOf(const Json& json) { return json.is_string() ? json.get<std::string>() : ""; }

bool flagOf(const Json& json) { return json.is_boolean() && json.get<bool>(); }

const Json& listOf(const Json& json)
{
    static const Json EMPTY = Json::array();
    return json.is_array() ? json : EMPTY;
}

Json deviceJson(const DeviceState& device)
{
    Json json;
    json["reached"] = device.reached;
    for (std::size_t i = 0; i < DEVICE_REGION_COUNT; ++i)
        json[REGION_NAMES[i]] = REGION_STATE_NAMES[static_cast<std::size_t>(device.regions[i])];
    json["restartSent"] = device.restartSent;
    json["failure"] = FAILURE_NAMES[static_cast<std::size_t>(device.failure)];
    return json;
}

// What the device held, as kept; a name that is none of ours (a line edited by hand, a newer
// version's) is no state at all, never the first one of its kind: nullopt, with `why`.
std::optional<DeviceState> deviceFromJson(const Json& json, std::string& why)
{
    DeviceState device;
    device.reached = flagOf(member(json, "reached"));
    for (std::size_t i = 0; i < DEVICE_REGION_COUNT; ++i) {
        const std::string name = textOf(member(json, REGION_NAMES[i]));
        const auto state = fromName<RegionState>(REGION_STATE_NAMES, name);
        if (!state) {
            why = std::string("unknown state of the ") + REGION_NAMES[i] + ": \"" + name + "\"";
            return std::nullopt;
        }
        device.regions[i] = *state;
    }
    device.restartSent = flagOf(member(json, "restartSent"));
    const std::string name = textOf(member(json, "failure"));
    const auto failure = fromName<FailureKind>(FAILURE_NAMES, name);
    if (!failure) {
        why = "unknown failure: \"" + name + "\"";
        return std::nullopt;
    }
    device.failure = *failure;
    return device;
}

std::string joined(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += between;
        text += part;
    }
    return text;
}

// A count, kept as a JSON integer: none where it is absent, no integer (a fraction, an exponent)
// or outside what `Count` holds.
template <typename Count> std::optional<Count> countFrom(const Json& json)
{
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Count>::max());
    std::uint64_t value = 0;
    if (json.is_number_unsigned())
        value = json.get<std::uint64_t>();
    else if (json.is_number_integer() && json.get<std::int64_t>() >= 0)
        value = static_cast<std::uint64_t>(json.get<std::int64_t>());
    else
        return std::nullopt;
    if (value > max)
        return std::nullopt;
    return static_cast<Count>(value);
}

template <typename Count> Json countJson(const std::optional<Count>& count)
{
    return count ? Json(*count) : Json();
}

// Deeper than any record of ours: a line nested further is refused rather than followed, as
// writing it out again (--history --json) would go down one level at a time.
constexpr int RECORD_MAX_DEPTH = 32;
struct NestedTooDeep {};

// One line's JSON, or why it has none and where in the line that became clear.
struct LineJson {
    std::optional<Json> json;
    std::optional<std::size_t> byte;
    std::string reason;
};

// The library's message without its exception's name and without its place within the text,
// which is always the line's first and which the skipped line tells apart.
std::string reasonOf(const nlohmann::json::exception& error)
{
    std::string_view text = error.what();
    if (const std::size_t name = text.find("] ");
        text.starts_with("[json.exception.") && name != std::string_view::npos)
        text.remove_prefix(name + 2);
    if (const std::size_t column = text.find("column "); column != std::string_view::npos)
        if (const std::size_t colon = text.find(": ", column); colon != std::string_view::npos)
            text.remove_prefix(colon + 2);
    return std::string(text);
}

LineJson parseLine(std::string_view line)
{
    const Json::parser_callback_t depthBound = [](int depth, Json::parse_event_t, Json&) {
        if (depth > RECORD_MAX_DEPTH)
            throw NestedTooDeep{};
        return true;
    };
    try {
        return {Json::parse(line, depthBound), std::nullopt, {}};
    } catch (const nlohmann::json::parse_error& error) {
        return {std::nullopt, error.byte, reasonOf(error)};
    } catch (const nlohmann::json::exception& error) {
        // A number past what a double holds: the library gives no place.
        return {std::nullopt, std::nullopt, reasonOf(error)};
    } catch (const NestedTooDeep&) {
        return {std::nullopt, std::nullopt,
                "nested more than " + std::to_string(RECORD_MAX_DEPTH) + " deep"};
    }
}

// A line of the history as JSON. Records kept by earlier versions hold their texts as they came,
// not always UTF-8 (a folder's name in a legacy encoding), which JSON cannot hold: such a line is
// read with those bytes as U+FFFD, as they are written now.
LineJson readLine(std::string_view line)
{
    LineJson read = parseLine(line);
    if (read.json)
        return read;
    const std::string wellFormed = utf8FromUtf16(utf16FromUtf8(line));
    if (wellFormed == line)
        return read;
    LineJson again = parseLine(wellFormed);
    return again.json ? std::move(again) : std::move(read);
}

// The newest whole lines of `tail` that fill at most `keepBytes`, and at least the newest line
// whatever its length; none when there is no whole line to keep.
std::optional<std::string> newestLines(const FileTail& tail, std::uintmax_t keepBytes)
{
    const std::string_view content = tail.content;
    std::size_t keepFrom = content.size();
    while (keepFrom > 0) {
        const std::size_t previousEnd =
            keepFrom >= 2 ? content.rfind('\n', keepFrom - 2) : std::string_view::npos;
        const std::size_t start = previousEnd == std::string_view::npos ? 0 : previousEnd + 1;
        // What precedes the first newline of a cut tail is part of a line.
        if (start == 0 && tail.cut)
            break;
        if (content.size() - start > keepBytes && keepFrom < content.size())
            break;
        keepFrom = start;
    }
    if (keepFrom == content.size())
        return std::nullopt;
    return std::string(content.substr(keepFrom));
}

} // namespace

Json HistoryRecord::toJson() const
{
    Json json;
    json["time"] = time;
    json["frontEnd"] = frontEnd;
    json["version"] = version;
    json["simulated"] = simulated;
    json["folder"] = folder;
    Json fileList = Json::array();
    for (const File& file : files) {
        Json entry;
        entry["name"] = file.name;
        entry["size"] = countJson(file.size);
        entry["sha256"] = file.sha256;
        entry["state"] = file.state;
        fileList.push_back(std::move(entry));
    }
    json["files"] = std::move(fileList);
    json["checked"] = checked;
    Json deviceEntry;
    deviceEntry["path"] = devicePath;
    deviceEntry["product"] = deviceProduct;
    deviceEntry["serial"] = deviceSerial;
    json["device"] = std::move(deviceEntry);
    json["steps"] = steps;
    json["deviceState"] = deviceJson(device);
    json["outcome"] = outcome;
    json["stoppedBy"] = stoppedBy;
    json["detail"] = detail;
    json["sentence"] = sentence;
    json["durationMs"] = countJson(durationMs);
    return json;
}

std::optional<HistoryRecord> HistoryRecord::fromJson(const Json& json, std::string* why)
{
    std::string reason;
    const auto refuse = [&](std::string text) -> std::optional<HistoryRecord> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    if (textOf(member(json, "time")).empty())
        return refuse("not an update's record");
    const std::string outcome = textOf(member(json, "outcome"));
    if (!endKindFromName(outcome))
        return refuse("unknown outcome: \"" + outcome + "\"");
    HistoryRecord record;
    record.time = textOf(member(json, "time"));
    record.frontEnd = textOf(member(json, "frontEnd"));
    record.version = textOf(member(json, "version"));
    record.simulated = flagOf(member(json, "simulated"));
    record.folder = textOf(member(json, "folder"));
    for (const Json& file : listOf(member(json, "files")))
        record.files.push_back({textOf(member(file, "name")),
                                countFrom<std::uint64_t>(member(file, "size")),
                                textOf(member(file, "sha256")), textOf(member(file, "state"))});
    record.checked = textOf(member(json, "checked"));
    const Json& deviceEntry = member(json, "device");
    record.devicePath = textOf(member(deviceEntry, "path"));
    record.deviceProduct = textOf(member(deviceEntry, "product"));
    record.deviceSerial = textOf(member(deviceEntry, "serial"));
    for (const Json& step : listOf(member(json, "steps")))
        record.steps.push_back(textOf(step));
    // Records kept before the device's state was are read without one.
    if (const Json& state = member(json, "deviceState"); !state.is_null()) {
        const std::optional<DeviceState> device = deviceFromJson(state, reason);
        if (!device)
            return refuse(std::move(reason));
        record.device = *device;
    }
    record.outcome = textOf(member(json, "outcome"));
    record.stoppedBy = textOf(member(json, "stoppedBy"));
    record.detail = textOf(member(json, "detail"));
    record.sentence = textOf(member(json, "sentence"));
    record.durationMs = countFrom<std::int64_t>(member(json, "durationMs"));
    return record;
}

std::string HistoryRecord::readable() const
{
    // Every text is shown as printable: a record may have been edited by hand, and a device's
    // strings are its own; none may drive the terminal or make a line of its own.
    std::string after = "(time unknown)";
    if (durationMs) {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1f s", static_cast<double>(*durationMs) / 1000);
        after = duration;
    }
    const std::optional<std::string> local = localTimeText(time);
    std::string text = (local ? *local : printable(time)) + "  " + printable(frontEnd) + " " +
                       printable(version) + (simulated ? " (simulated)" : "") +
                       "\n  outcome: " + printable(outcome);
    if (!stoppedBy.empty())
        text += " (stopped by " + printable(stoppedBy) + ")";
    text += ", after " + after + "\n";
    if (!sentence.empty())
        text += "  shown: " + printable(sentence) + "\n";
    text += "  folder: " + printable(folder) + "\n";
    for (const File& file : files) {
        // A file never read whole says how far the update came with it (a record from before
        // that was kept only says that it was not read).
        const std::string read = !file.sha256.empty() ? "SHA-256 " + printable(file.sha256)
                                 : file.state.empty() ? std::string("SHA-256 (not read)")
                                                      : printable(file.state);
        text +=
            "  " + printable(file.name) + ": " +
            (file.size ? std::to_string(*file.size) + " bytes" : std::string("(size unknown)")) +
            ", " + read + "\n";
    }
    text += "  files: " + (checked.empty() ? std::string("unchecked") : printable(checked)) + "\n";
    text +=
        "  device: " + (devicePath.empty() ? std::string("(not opened)") : printable(devicePath));
    if (!deviceProduct.empty())
        text += "  " + printable(deviceProduct);
    if (!deviceSerial.empty())
        text += "  serial " + printable(deviceSerial);
    std::vector<std::string> shownSteps;
    for (const std::string& step : steps)
        shownSteps.push_back(printable(step));
    text +=
        "\n  steps: " + (steps.empty() ? std::string("(none)") : joined(shownSteps, ", ")) + "\n";
    std::vector<std::string> held;
    for (std::size_t i = 0; i < DEVICE_REGION_COUNT; ++i)
        held.push_back(std::string(REGION_NAMES[i]) + " " +
                       REGION_STATE_NAMES[static_cast<std::size_t>(device.regions[i])]);
    text += "  device holds: " + joined(held, ", ") +
            (device.restartSent ? ", restart sent" : ", restart not sent") +
            (device.reached ? "" : " (nothing reached it)");
    if (device.failure != FailureKind::None)
        text += "; last failure: " +
                std::string(FAILURE_NAMES[static_cast<std::size_t>(device.failure)]);
    text += "\n";
    if (!detail.empty())
        text += "  detail: " + printable(detail) + "\n";
    return text;
}

bool History::append(const HistoryRecord& record, std::string& error,
                     const std::function<bool()>& stopRequested) const
{
    // The append and the trim share the one bound.
    const LockWait wait{m_lockWaitMs, stopRequested,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lockWaitMs)};
    if (!appendLineDurably(m_file, jsonLine(record.toJson()) + "\n", wait, error)) {
        error = "the update's record could not be kept: " + error;
        return false;
    }
    // The copy is made under the lock from the file as it is then, so that a record another
    // process appended meanwhile is in it.
    const std::uintmax_t maxBytes = m_maxBytes;
    const auto trim = [maxBytes](const FileTail& tail) -> std::optional<std::string> {
        if (tail.size <= maxBytes)
            return std::nullopt;
        return newestLines(tail, maxBytes / 2);
    };
    std::string why;
    if (rewriteFileDurably(m_file, m_maxBytes, trim, wait, why))
        return true;
    error = "the update's record is kept, but the file could not be held within its bound: " + why;
    return false;
}

std::string SkippedLine::sentence() const
{
    std::string text = "line " + std::to_string(line);
    if (after > 0)
        text += " after the file's first " + std::to_string(after) + " bytes";
    if (byte)
        text += ", byte " + std::to_string(*byte);
    return text + ": " + reason;
}

std::optional<std::vector<Json>> History::read(std::string& error,
                                               std::vector<SkippedLine>* skipped) const
{
    std::optional<FileTail> tail = readFileTail(m_file, HISTORY_READ_FACTOR * m_maxBytes, error);
    if (!tail)
        return std::nullopt;
    const std::string_view content = tail->content;
    std::vector<Json> records;
    std::size_t at = 0;
    // The part read begins inside a line: that line is not whole.
    if (tail->cut) {
        const std::size_t end = content.find('\n');
        at = end == std::string_view::npos ? content.size() : end + 1;
    }
    const std::uintmax_t after = tail->cut ? tail->size - content.size() + at : 0;
    for (std::size_t line = 1; at < content.size(); ++line) {
        const std::size_t end = content.find('\n', at);
        // A last line without its newline was cut short when it was written: not a record.
        if (end == std::string_view::npos)
            break;
        const std::string_view text = content.substr(at, end - at);
        at = end + 1;
        if (text.empty())
            continue;
        LineJson read = readLine(text);
        if (read.json && HistoryRecord::fromJson(*read.json, &read.reason)) {
            records.push_back(std::move(*read.json));
            continue;
        }
        if (skipped)
            skipped->push_back({line, after, read.byte, std::move(read.reason)});
    }
    return records;
}

std::filesystem::path defaultHistoryFile()
{
    const std::filesystem::path state = userStateDirectory();
    if (state.empty())
        return {};
#if defined(_WIN32)
    return state / "Quarvo" / "history.jsonl";
#else
    return state / "quarvo" / "history.jsonl";
#endif
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil), so that a broken-down time converts both ways without the C library's
// time zone.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::int64_t secondsOf(const std::tm& parts)
{
    return daysFromCivil(parts.tm_year + 1900LL, static_cast<unsigned>(parts.tm_mon + 1),
                         static_cast<unsigned>(parts.tm_mday)) *
               86400 +
           parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
}

} // namespace

std::optional<std::string> localTimeText(const std::string& utcTimestamp)
{
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    char zone = 0;
    int used = 0;
    if (std::sscanf(utcTimestamp.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c%n", &year, &month, &day, &hour,
                    &minute, &second, &zone, &used) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(used) != utcTimestamp.size() || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::int64_t utc =
        daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second;
    const auto moment = static_cast<std::time_t>(utc);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &moment) != 0)
        return std::nullopt;
#else
    if (!localtime_r(&moment, &local))
        return std::nullopt;
#endif
    // The offset in force at that moment (summer time included), from the local clock's reading.
    const std::int64_t offsetMinutes = (secondsOf(local) - utc) / 60;
    const std::int64_t absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02lld:%02lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+',
                  static_cast<long long>(absolute / 60), static_cast<long long>(absolute % 60));
    return std::string(text);
}

std::string utcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace quarvo
