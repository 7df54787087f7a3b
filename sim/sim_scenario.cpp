/*
 * Holds the table of every scenario, with its name, whether it takes a count N or a recording's
 * path, and a line of help, and turns scenario texts into SimScenario values and back. A single
 * text is "name", "name:N" or "replay:PATH". A comma-separated list describes several devices, and
 * each place in it may only be a device-model scenario. When parsing fails, the complaint
 * functions rebuild the reason from the same table, and name() and scenarioListName give back
 * texts that parse again.
 */
#include "sim_scenario.h"

#include <array>
#include <charconv>

namespace quarvo {
namespace {

// The device model's scenarios, then the replay: the model's set is a prefix of the whole.
constexpr std::array<ScenarioInfo, 18> CATALOGUE{{
    {Fault::None, "healthy", false, false, "a device that does everything right"},
    {Fault::Absent, "absent", false, false, "no device attached"},
    {Fault::OpenRefused, "open-refused", false, false, "device present, but opening it is refused"},
    {Fault::WriteFail, "write-fail", true, false, "output report N fails"},
    {Fault::ReadFail, "read-fail", true, false, "read N fails"},
    {Fault::ShortWrite, "short-write", true, false, "output report N is only partly sent"},
    {Fault::ZeroWrite, "zero-write", true, false, "output report N reports 0 bytes sent"},
    {Fault::EmptyRead, "empty-read", true, false, "read N delivers a report without payload"},
    {Fault::Silent, "silent", false, false, "the device never sends a report"},
    {Fault::Stall, "stall", true, false, "from output report N on the device stops answering"},
    {Fault::Endless, "endless", false, false, "erase status records never end"},
    {Fault::InstantErase, "instant-erase", false, false,
     "the erase ends the moment it is asked for"},
    {Fault::Split32, "split32", false, false, "status records arrive as two 32-byte payloads"},
    {Fault::Split40, "split40", false, false, "status records arrive as two 40-byte payloads"},
    {Fault::Disconnect, "disconnect", true, false, "the device vanishes after output report N"},
    {Fault::SecondDevice, "second-device", false, false, "a second matching device is attached"},
    {Fault::Late, "late", true, false, "the device is attached N seconds after the start"},
    {Fault::Replay, "replay", false, true, "TRACE, a recording made with --trace, as the device"},
}};
// Relies on replay being the table's last entry: 18 - 1 = 17 device-model scenarios.
constexpr std::size_t DEVICE_MODEL_COUNT = CATALOGUE.size() - 1;

} // namespace

std::span<const ScenarioInfo> scenarioCatalogue(ScenarioSet set)
{
    const std::span<const ScenarioInfo> all = CATALOGUE;
    return set == ScenarioSet::WithReplay ? all : all.first(DEVICE_MODEL_COUNT);
}

std::string SimScenario::name() const
{
    for (const ScenarioInfo& info : CATALOGUE) {
        if (info.fault != fault)
            continue;
        // The recording's path follows the first colon as given, e.g. "replay:x.trace".
        if (info.takesPath)
            return std::string(info.name) + ":" + recording;
        // A counted fault shows its count, e.g. WriteFail with at 3 gives "write-fail:3"; the
        // others give their bare name.
        return info.takesCount ? std::string(info.name) + ":" + std::to_string(at) : info.name;
    }
    // Reached only for a fault that has no entry in the table.
    return "unknown";
}

std::optional<SimScenario> parseScenario(std::string_view text, ScenarioSet set)
{
    // Only the first colon separates: a path may hold more ("replay:C:\\traces\\x.trace").
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const bool hasValue = colon != std::string_view::npos;
    // "healthy:" has a value, an empty one, which is enough to refuse a scenario that takes no :N.
    const std::string_view value = hasValue ? text.substr(colon + 1) : std::string_view();
    for (const ScenarioInfo& info : scenarioCatalogue(set)) {
        if (name != info.name)
            continue;
        if (info.takesPath) {
            // Both "replay" and "replay:" leave the path empty and are refused.
            if (value.empty())
                return std::nullopt;
            return SimScenario{info.fault, 0, std::string(value)};
        }
        if (!info.takesCount)
            return hasValue ? std::nullopt : std::optional(SimScenario{info.fault, 0});
        if (!hasValue)
            return std::nullopt;
        unsigned count = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        // Refuses "write-fail:0", "write-fail:3x" and "write-fail:-1" (from_chars reads no sign
        // into an unsigned), as well as a count too large for unsigned.
        if (error != std::errc() || end != value.data() + value.size() || count == 0)
            return std::nullopt;
        return SimScenario{info.fault, count};
    }
    // Also reached for a name that the requested set does not offer, such as replay when only the
    // device model is asked for.
    return std::nullopt;
}

namespace {

// The places of a list, split at every comma.
std::vector<std::string_view> listPlaces(std::string_view text)
{
    std::vector<std::string_view> places;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, comma - start wraps and substr takes the rest: "a,,b" gives "a", ""
        // and "b", and a trailing comma gives an empty last place.
        places.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return places;
        start = comma + 1;
    }
}

// Why one scenario is refused, for a name the catalogue may or may not know.
std::string complaintFor(std::string_view text, ScenarioSet set)
{
    const std::string name(text.substr(0, text.find(':')));
    // Searches the whole table whatever the set, so a replay text where it is not offered is told
    // "not offered here" rather than "unknown".
    for (const ScenarioInfo& info : scenarioCatalogue(ScenarioSet::WithReplay)) {
        if (name != info.name)
            continue;
        if (info.takesPath)
            return set == ScenarioSet::WithReplay
                       ? "scenario '" + name + "' needs :TRACE, a file written by --trace (" +
                             name + ":TRACE)"
                       : "scenario '" + name + "' is not offered here";
        if (info.takesCount)
            return "scenario '" + name + "' needs :N with a whole number N >= 1 (" + name + ":N)";
        return "scenario '" + name + "' takes no :N";
    }
    return "unknown scenario '" + std::string(text) + "' (see the list of scenarios)";
}

} // namespace

std::optional<std::vector<SimScenario>> parseScenarioList(std::string_view text, ScenarioSet set)
{
    // The whole text is tried as one scenario first, so a replay path that contains commas is
    // still taken whole.
    if (auto one = parseScenario(text, set))
        return std::vector<SimScenario>{std::move(*one)};
    const std::vector<std::string_view> places = listPlaces(text);
    // A single place that failed to parse above is no list either.
    if (places.size() < 2)
        return std::nullopt;
    std::vector<SimScenario> scenarios;
    for (std::string_view place : places) {
        // Each place is parsed against the device model alone, so a recording can never be one
        // device among several.
        auto scenario = parseScenario(place, ScenarioSet::DeviceModel);
        if (!scenario)
            return std::nullopt;
        scenarios.push_back(std::move(*scenario));
    }
    return scenarios;
}

std::string scenarioListComplaint(std::string_view text, ScenarioSet set)
{
    const std::vector<std::string_view> places = listPlaces(text);
    // Without a comma the complaint is the one for a single scenario.
    if (places.size() < 2)
        return complaintFor(text, set);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::string where =
            "device " + std::to_string(i + 1) + " of " + std::to_string(places.size()) + ": ";
        // E.g. "healthy,,silent" gives "device 2 of 3: no scenario between the commas".
        if (places[i].empty())
            return where + "no scenario between the commas";
        if (parseScenario(places[i], ScenarioSet::DeviceModel))
            continue;
        // A place that parses only with the wider set is a replay inside a list.
        if (parseScenario(places[i], set))
            return where + "a recording plays alone, not in a list of devices";
        return where + complaintFor(places[i], set);
    }
    // Empty when every place parses as a device-model scenario.
    return {};
}

// Joins the names with commas, the form parseScenarioList reads: {healthy, write-fail at 3} gives
// "healthy,write-fail:3".
std::string scenarioListName(const std::vector<SimScenario>& scenarios)
{
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about operator+ on a literal.
    std::string text;
    for (const SimScenario& scenario : scenarios) {
        if (!text.empty())
            text += ',';
        text += scenario.name();
    }
    return text;
}

} // namespace quarvo
