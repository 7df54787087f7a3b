/*
 * Parses command-line arguments against a table of option spellings, and renders the same table as
 * help text. walkOptions looks up each argument with findOption, which matches a name, an alias,
 * or a name followed by "=" for options that take an attached value. A Next option also consumes
 * the argument after it. Each match goes to the caller's apply callback in argument order, and the
 * first non-empty message ends the walk. optionsHelp pads each usage from usageOf out to
 * OPTION_HELP_COLUMN and indents the help's later lines to that column.
 */
#include "option_table.h"

#include "job/flash_job.h"

#include <algorithm>

namespace quarvo {
namespace {

// A Next option "-C" with valueName "DIR" gives "-C DIR", an Attached "--wait" with "SECONDS"
// gives "--wait[=SECONDS]", and a None option gives its name alone.
std::string usageOf(const OptionSpelling& option)
{
    std::string usage = option.name;
    if (option.value == OptionValue::Next)
        usage.append(" ").append(option.valueName);
    else if (option.value == OptionValue::Attached)
        usage.append("[=").append(option.valueName).append("]");
    return usage;
}

// The index of the option an argument names (table.size() for none), and the value attached to
// it after "=".
std::size_t findOption(const std::vector<const OptionSpelling*>& table, const std::string& arg,
                       std::string& attached, bool& hasAttached)
{
    hasAttached = false;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const OptionSpelling& option = *table[index];
        // An exact match comes first, so a bare "--wait" returns with hasAttached false; an alias
        // is matched only exactly, never with "=value".
        if (arg == option.name || (option.alias && arg == option.alias))
            return index;
        const std::string prefix = std::string(option.name) + "=";
        // Only Attached options accept "name=value", and rfind at position 0 tests for a prefix:
        // for "--wait=5" the prefix "--wait=" is 7 characters long, leaving "5"; "--wait=" leaves
        // an empty value that still counts as given.
        if (option.value == OptionValue::Attached && arg.rfind(prefix, 0) == 0) {
            attached = arg.substr(prefix.size());
            hasAttached = true;
            return index;
        }
    }
    return table.size();
}

// "unknown argument", with the likely intent when the argument is the value of the option
// before it, given as a separate word ("--wait 5" for "--wait=5").
std::string unknownArgument(const std::vector<const OptionSpelling*>& table,
                            std::span<const std::string> args, std::size_t index)
{
    std::string message = "unknown argument '" + printable(args[index]) + "'";
    if (index > 0) {
        std::string attached;
        bool hasAttached = false;
        const std::size_t before = findOption(table, args[index - 1], attached, hasAttached);
        // The hint is given only when the previous argument was an Attached option written bare;
        // had it carried "=value", the current argument could not be its value.
        if (before < table.size() && table[before]->value == OptionValue::Attached && !hasAttached)
            message += "; did you mean " + std::string(table[before]->name) + "=" +
                       printable(args[index]) + "?";
    }
    return message;
}

} // namespace

std::string walkOptions(const std::vector<const OptionSpelling*>& table,
                        std::span<const std::string> args,
                        const std::function<std::string(std::size_t, const std::string*)>& apply)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        bool hasAttached = false;
        const std::size_t index = findOption(table, args[i], value, hasAttached);
        if (index == table.size())
            return unknownArgument(table, args, i);
        const OptionValue takes = table[index]->value;
        if (takes == OptionValue::Next) {
            if (i + 1 >= args.size())
                return "option " + args[i] + " needs an argument";
            // The pre-increment consumes the value so the loop never looks it up as an option,
            // which is why the next message names args[i - 1].
            value = args[++i];
            if (value.empty())
                return "option " + args[i - 1] + " needs a non-empty argument";
        }
        // A None option, or an Attached one without "=", hands apply a null pointer; a Next value
        // or an attached value (even an empty one) hands apply a pointer to it.
        const bool given = hasAttached || takes == OptionValue::Next;
        if (std::string error = apply(index, given ? &value : nullptr); !error.empty())
            return error;
    }
    return {};
}

std::string optionsHelp(const std::vector<const OptionSpelling*>& table)
{
    std::string text;
    for (const OptionSpelling* option : table) {
        std::string usage = "  " + usageOf(*option);
        // Padding always leaves at least one space after the usage: "  --wait[=SECONDS]" is 18
        // characters and is padded to 24, while a 30-character usage becomes 31.
        usage.resize(std::max(usage.size() + 1, OPTION_HELP_COLUMN), ' ');
        text += usage;
        for (const char* c = option->help; *c; ++c) {
            text += *c;
            if (*c == '\n')
                text.append(OPTION_HELP_COLUMN, ' ');
        }
        text += '\n';
    }
    return text;
}

} // namespace quarvo
