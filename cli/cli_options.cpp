/*
 * Turns the command-line arguments into an Options value and renders the help text from the same
 * table. Each table entry pairs an option's spelling, how it takes its value and its help lines
 * with a lambda that fills Options and returns a message for the user, or an empty string when the
 * value is accepted. parseOptions first lets parseOptionTable walk the table, then rejects
 * combinations no single entry can see. helpText joins the table's own help with the scenario
 * catalogue and fixed text on signals and exit status.
 */
#include "cli_options.h"

#include "frontend/option_table.h"
#include "hid/text_encoding.h"
#include "job/flash_job.h"
#include "protocol/texts.h"

#include <charconv>

namespace quarvo {
namespace {

// The whole string must be one decimal number from 1 to MAX_WAIT_SECONDS: "90" gives 90, while
// "90s", "", "0" and "86401" give nullopt.
std::optional<unsigned> parseSeconds(const std::string& text)
{
    unsigned value = 0;
    // from_chars skips no spaces and takes no sign for an unsigned target, so " 5" and "+5" fail.
    // A number too big for unsigned sets the error instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The `end` check rejects trailing text that from_chars stopped before, such as the "s" in
    // "90s".
    if (error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > MAX_WAIT_SECONDS)
        return std::nullopt;
    return value;
}

// Why a --simulate value is not a scenario or a list of them, in the words the user needs.
std::string scenarioComplaint(const std::string& value)
{
    return printable(scenarioListComplaint(value, ScenarioSet::WithReplay));
}

// Entries marked Attached get a null value when the option is given bare, which their lambdas turn
// into a default. Entries marked Next dereference the value unchecked, so they rely on the parser
// always supplying one.
const OptionEntry<Options> OPTIONS[] = {
    {{"-C", nullptr, OptionValue::Next, "DIR",
      "read the update files from DIR (default: the current directory)"},
     [](Options& o, const std::string* v) {
         o.directory = pathFromUtf8(*v);
         return std::string();
     }},
    {{"--list", nullptr, OptionValue::None, nullptr,
      "list attached bootloaders and whether each can be opened\n"
      "(with --wait: once one is attached; with --trace: what was asked)"},
     [](Options& o, const std::string*) {
         o.list = true;
         return std::string();
     }},
    {{"--device", nullptr, OptionValue::Next, "ID",
      "update the bootloader with this path or serial number (as\n"
      "--list shows them); needed when several are attached"},
     [](Options& o, const std::string* v) {
         o.deviceId = *v;
         // The empty id is stored before it is refused; empty would otherwise read as no
         // bootloader chosen.
         return v->empty() ? std::string("--device takes a path or serial number (see --list)")
                           : std::string();
     }},
    {{"--simulate", nullptr, OptionValue::Attached, "SCENARIO",
      "run against the built-in simulated bootloader instead of a real\n"
      "device (its waits take no real time), then print what it holds;\n"
      "S1,S2,... attaches one simulated bootloader per scenario"},
     [](Options& o, const std::string* v) {
         // Bare --simulate attaches one simulated bootloader with the default scenario, while a
         // value is parsed as a comma list.
         const auto scenarios = v ? parseScenarioList(*v, ScenarioSet::WithReplay)
                                  : std::optional(std::vector<SimScenario>{SimScenario{}});
         // On a bad list, simulate is left empty and the complaint is returned, so the run does
         // not go on with a partial list.
         o.simulate = scenarios.value_or(std::vector<SimScenario>{});
         return scenarios ? std::string() : scenarioComplaint(*v);
     }},
    {{"--real-time", nullptr, OptionValue::None, nullptr,
      "with --simulate: run the simulated device on the system clock\n"
      "at a real device's pace (1 ms per report; a replay at its\n"
      "recording's)"},
     [](Options& o, const std::string*) {
         o.realTime = true;
         return std::string();
     }},
    {{"--pace", nullptr, OptionValue::Attached, "ERASE,REPORT",
      "with --simulate: the simulated device's pace, in milliseconds\n"
      "per erased sector and per report (as 20,1: the plan's own)"},
     [](Options& o, const std::string* v) {
         // Bare --pace also yields nullopt, so both a missing value and a malformed one give the
         // same message.
         o.pace = v ? parsePace(*v) : std::nullopt;
         return o.pace ? std::string()
                       : "--pace takes two numbers of milliseconds, ERASE,REPORT (as --pace=20,1)";
     }},
    {{"--wait", nullptr, OptionValue::Attached, "SECONDS",
      "wait up to SECONDS (default 60) for the bootloader to be\nattached, then update"},
     [](Options& o, const std::string* v) {
         // Bare --wait means DEFAULT_WAIT_SECONDS (60); "--wait=0" or an unparsable value leaves
         // nullopt and the range message.
         o.waitSeconds = v ? parseSeconds(*v) : std::optional<unsigned>(DEFAULT_WAIT_SECONDS);
         return o.waitSeconds ? std::string()
                              : "--wait takes a number of seconds from 1 to " +
                                    std::to_string(MAX_WAIT_SECONDS);
     }},
    {{"--trace", nullptr, OptionValue::Next, "FILE",
      "write every report sent and received, with timestamps, to FILE"},
     [](Options& o, const std::string* v) {
         o.traceFile = *v;
         return std::string();
     }},
    {{"--history", nullptr, OptionValue::None, nullptr,
      "print the record of every update of this user's, newest last\n"
      "(with --json: the records as they are kept, one per line)"},
     [](Options& o, const std::string*) {
         o.history = true;
         return std::string();
     }},
    {{"--json", nullptr, OptionValue::None, nullptr,
      "print one JSON object per line for each event of the update,\n"
      "in place of the human lines (fields in the README)"},
     [](Options& o, const std::string*) {
         o.json = true;
         return std::string();
     }},
    {{"--help", "-h", OptionValue::None, nullptr, "show this help"},
     [](Options& o, const std::string*) {
         o.help = true;
         return std::string();
     }},
    {{"--version", nullptr, OptionValue::None, nullptr, "show the version"},
     [](Options& o, const std::string*) {
         o.version = true;
         return std::string();
     }},
};

// Lists each scenario, with ":N" or ":TRACE" appended when it takes a count or a path.
std::string scenarioHelp()
{
    std::string text;
    for (const ScenarioInfo& info : scenarioCatalogue(ScenarioSet::WithReplay)) {
        std::string name = info.name;
        if (info.takesCount)
            name += ":N";
        if (info.takesPath)
            name += ":TRACE";
        // Pads the name to 18 columns so the descriptions line up. resize also cuts a longer name
        // down to 18 characters.
        name.resize(18, ' ');
        text += "  " + name + info.description + "\n";
    }
    return text;
}

} // namespace

// Table errors come first; then the cross-checks run in order, and only the first one that fails
// is reported.
std::string parseOptions(std::span<const std::string> args, Options& options)
{
    if (std::string error = parseOptionTable(OPTIONS, args, options); !error.empty())
        return error;
    if (options.realTime && options.simulate.empty())
        return "--real-time goes with --simulate";
    if (options.pace && options.simulate.empty())
        return "--pace goes with --simulate";
    // front() is reached only with at least one scenario, since a pace without --simulate has
    // already returned.
    if (options.pace && options.simulate.front().fault == Fault::Replay)
        return "--pace does not go with a replay: the recording keeps its own pace";
    if (!options.deviceId.empty() && (options.list || options.history))
        return "--device chooses the bootloader to update: it does not go with --list or "
               "--history";
    if (options.json && options.list)
        return "--json goes with an update or --history, not with --list";
    // Each of these names what the run does; two of them would leave one undone.
    if (options.history && options.list)
        return "--history prints the update history and --list the attached bootloaders: give "
               "one of them";
    if (options.history && !options.simulate.empty())
        return "--history prints the update history and updates nothing: it does not go with "
               "--simulate";
    return {};
}

std::string helpText(const char* program)
{
    std::string text = std::string("Usage: ") + program + " [options]\n";
    text += R"(
Writes code_data.bin and car_data.bin into the road-safety device's flash through its
USB bootloader (HID 0416:b500), then restarts the device. Each status is printed on a
line of its own; on a terminal a progress bar shows the data being written.

Options:
)";
    // The same OPTIONS table the parser walks, so every accepted option appears in the help.
    text += optionTableHelp(OPTIONS);
    text += "\nScenarios for --simulate:\n";
    text += scenarioHelp();
    text += R"(
Signals: while the device is being written, Ctrl-C asks for a second Ctrl-C within
5 seconds before it stops the update; SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM
stop it before the next report; a hangup (closed terminal) lets it finish, and so does
any signal ignored when it started (nohup). A stopped update leaves the device without
a working program until it is updated again.

Exit status:
)";
    // Quotes the status text from the shared texts, so the help names the exact line a successful
    // update prints.
    text.append("  0  the update ended with \"")
        .append(text::UPDATE_OK)
        .append("\" (--list: a bootloader can be opened)\n");
    text +=
        R"(  1  the device could not be reached, the flashing failed, another updater is running,
     memory ran out or the output could not be written (--list: none usable)
  2  a missing, unreadable, empty or oversized update file, several bootloaders
     attached and none chosen with --device, the --device chosen not attached,
     or a usage error
  128+N  stopped by signal N (130 for Ctrl-C, 143 for SIGTERM)
)";
    return text;
}

} // namespace quarvo
