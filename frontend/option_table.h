// A command line's options as one table that both the parser and --help walk, so that what is
// accepted and what is documented cannot drift apart. The table is the front end's own (an array
// of OptionEntry); parseOptionTable walks the arguments by it, handing each option's value to the
// entry, and optionTableHelp writes its lines of --help. Errors are messages for the user.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quarvo {

// How an option takes its value: not at all, as the next argument ("-C DIR"), or optionally
// after "=" ("--wait[=SECONDS]").
enum class OptionValue { None, Next, Attached };

// An option as the parser and the help see it.
struct OptionSpelling {
    const char* name;
    const char* alias; // another spelling, or nullptr
    OptionValue value;
    const char* valueName;
    const char* help; // lines after the first are indented under it
};

template <typename Options> struct OptionEntry : OptionSpelling {
    // Takes the value (null when none was given); returns an error message or empty.
    std::string (*apply)(Options& options, const std::string* value);
};

// The column in which the help's texts begin.
inline constexpr std::size_t OPTION_HELP_COLUMN = 24;

// Walks `args` by `table`, handing each option's index and value (null when none was given) to
// `apply`, in order. The first error: apply's, an argument that names no option (with the likely
// intent when it is the value of the option before it, given apart: "--wait 5"), or a value
// missing or empty; empty when the arguments are good.
std::string walkOptions(const std::vector<const OptionSpelling*>& table,
                        std::span<const std::string> args,
                        const std::function<std::string(std::size_t, const std::string*)>& apply);
// One line or more for each option: its usage, and its help from OPTION_HELP_COLUMN on.
std::string optionsHelp(const std::vector<const OptionSpelling*>& table);

template <typename Options, std::size_t N>
std::vector<const OptionSpelling*> spellingsOf(const OptionEntry<Options> (&table)[N])
{
    std::vector<const OptionSpelling*> spellings;
    for (const OptionEntry<Options>& entry : table)
        spellings.push_back(&entry);
    return spellings;
}

template <typename Options, std::size_t N>
std::string parseOptionTable(const OptionEntry<Options> (&table)[N],
                             std::span<const std::string> args, Options& options)
{
    return walkOptions(spellingsOf(table), args, [&](std::size_t index, const std::string* value) {
        return table[index].apply(options, value);
    });
}

template <typename Options, std::size_t N>
std::string optionTableHelp(const OptionEntry<Options> (&table)[N])
{
    return optionsHelp(spellingsOf(table));
}

} // namespace quarvo
