// What a process that updates a real device takes from its platform, built in one place for the
// three mains (quarvo-flash, the Qt window, the Windows window): the process's requests to stop,
// the machine-wide single-instance guard (its lock directory from QUARVO_LOCK_DIR where set, for
// tests), the system hold (through logind on Linux) and the real HID backend (hidapi). Construct
// one per process, in main, before anything that may be stopped; each main hands its pieces to
// its front end, which keeps none of them itself.
#pragma once

#include "updater_session.h"

#include "hid/hid_backend.h"
#include "platform/instance_guard.h"
#include "platform/process_stops.h"
#include "platform/system_hold.h"

#include <memory>
#include <optional>
#include <string>

namespace quarvo {

class ProcessPlatform {
public:
    // Whether the process's signals and console events stop an update. Not for the Windows
    // window: it has no console, and answers the end of the session itself.
    enum class Stops { Watched, Unwatched };

    explicit ProcessPlatform(Stops stops = Stops::Watched);
    ~ProcessPlatform();
    ProcessPlatform(const ProcessPlatform&) = delete;
    ProcessPlatform& operator=(const ProcessPlatform&) = delete;

    StopSource* stops() { return m_stops ? &*m_stops : nullptr; } // none when not watched
    InstanceGuard& guard() { return m_guard; }
    SystemHold& hold() { return m_hold; }
    // A window's share: the guard, the hold, the stops and this user's update history.
    SessionPlatform session();

    // The real devices' backend, and its name and version for --version.
    static std::unique_ptr<HidBackend> realBackend();
    static std::string transportVersion();

private:
    std::optional<ProcessStops> m_stops;
    InstanceGuard m_guard;
#if defined(__linux__)
    LogindBus m_logind;
#endif
    SystemHold m_hold;
};

} // namespace quarvo
