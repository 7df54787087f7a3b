// A wait for a file lock that another program may hold (a second updater stopped with Ctrl-Z, a
// backup tool): bounded, and ended at once by a stop, so that nothing the update still has to do
// (tell its end, give the machine-wide guard back, exit) waits on a program that never lets go.
// The lock is tried without blocking and tried again every LOCK_POLL_MS.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quarvo {

// How often a lock held elsewhere is tried again, and the stop check asked.
inline constexpr std::int64_t LOCK_POLL_MS = 10;

struct LockWait {
    // How long the lock is waited for in all, from the first try on.
    std::int64_t limitMs = 0;
    // Asked while the lock is held elsewhere: true ends the wait at once. Empty: only the limit
    // ends it.
    std::function<bool()> stopRequested = {};
    // When set, the wait ends then instead: several locks taken one after another (an append,
    // then a trim) share one bound of limitMs.
    std::optional<std::chrono::steady_clock::time_point> deadline = {};
};

// One wait, begun when it is made: each time the lock was found held, pause() either sleeps until
// the next try (true) or says that the wait is over (false, with the reason).
class LockWaiter {
public:
    explicit LockWaiter(const LockWait& wait);
    bool pause(std::string& error);

private:
    const LockWait& m_wait;
    std::chrono::steady_clock::time_point m_deadline;
};

} // namespace quarvo
