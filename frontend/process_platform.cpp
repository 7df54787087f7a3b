/*
 * Builds a process's platform pieces in declaration order: the optional stop watcher, the instance
 * guard, the logind bus on Linux, then the system hold that uses it. It hands them out singly or
 * as a session bundle.
 */
#include "process_platform.h"

#include "history.h"

#include "hid/hidapi_backend.h"

#include <cstdlib>

namespace quarvo {
namespace {

std::string lockDirectory()
{
    const char* directory = std::getenv(LOCK_DIRECTORY_VARIABLE);
    // When the variable is unset, the guard gets an empty lock directory.
    return directory ? directory : "";
}

} // namespace

// m_hold takes m_logind's address, which is valid because m_logind is declared, and so
// constructed, before m_hold.
ProcessPlatform::ProcessPlatform(Stops stops)
    : m_guard(UPDATER_GUARD_NAME, lockDirectory()),
#if defined(__linux__)
      m_hold(&m_logind)
#else
      m_hold()
#endif
{
    if (stops == Stops::Watched)
        m_stops.emplace();
}

ProcessPlatform::~ProcessPlatform() = default;

SessionPlatform ProcessPlatform::session()
{
    SessionPlatform platform;
    platform.guard = &m_guard;
    platform.hold = &m_hold;
    // This is null when constructed with Stops::Unwatched.
    platform.stops = stops();
    platform.historyFile = defaultHistoryFile();
    return platform;
}

std::unique_ptr<HidBackend> ProcessPlatform::realBackend()
{
    return std::make_unique<HidapiBackend>();
}

std::string ProcessPlatform::transportVersion()
{
    return "hidapi " + HidapiBackend::libraryVersion();
}

} // namespace quarvo
