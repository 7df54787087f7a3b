/*
 * Platform-neutral console parts: fallbacks read from the environment, and a channel built from a
 * standard stream's writer.
 */
#include "console.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quarvo {

int columnsFromEnvironment()
{
    if (const char* columns = std::getenv("COLUMNS")) {
        // A value strtol cannot read gives 0, and anything outside 1 to 9999 returns 0 (unknown);
        // "120abc" still reads as 120.
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000)
            return static_cast<int>(value);
    }
    return 0;
}

bool termUnderstandsEscapes(const char* term)
{
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool escapesFromEnvironment() { return termUnderstandsEscapes(std::getenv("TERM")); }

OutputChannel Console::outputChannel(int stream) const
{
    // A null writer leaves the channel empty.
    if (std::shared_ptr<DescriptorWriter> writer = DescriptorWriter::standardStream(stream))
        return channelOf(std::move(writer));
    return {};
}

} // namespace quarvo
