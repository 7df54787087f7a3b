// JSON for the update history and the command line's --json lines: nlohmann-json's values with
// their members kept in the order they are set, and the one way this program writes them.
// Readers parse with Json::parse, which throws on text that is not whole JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quarvo {

using Json = nlohmann::ordered_json;

// `value` on one line (no newline at its end): UTF-8 as it is, control characters escaped, and
// every byte that is not part of well-formed UTF-8 (a folder's name in a legacy encoding such as
// Big5) written as U+FFFD, so that the line is valid JSON whatever the texts held.
std::string jsonLine(const Json& value);

} // namespace quarvo
