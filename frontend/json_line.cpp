/*
 * Writes each JSON value as the single line this program emits.
 */
#include "json_line.h"

#include <nlohmann/json.hpp>

namespace quarvo {

std::string jsonLine(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace quarvo
