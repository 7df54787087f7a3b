/*
 * Bounds a retry loop on a held file lock: each pause checks the stop request, then the deadline,
 * else sleeps until the next try.
 */
#include "lock_wait.h"

#include <algorithm>
#include <thread>

namespace quarvo {

// The deadline is fixed here, so the limit counts from construction; the LockWait is kept by
// reference and must outlive the waiter.
LockWaiter::LockWaiter(const LockWait& wait)
    : m_wait(wait), m_deadline(wait.deadline.value_or(std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(wait.limitMs)))
{
}

bool LockWaiter::pause(std::string& error)
{
    if (m_wait.stopRequested && m_wait.stopRequested()) {
        error = "stopped while another program held the file locked";
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline) {
        // A limit of 2000 reads "2 s", 1500 reads "1500 ms".
        const std::string waited = m_wait.limitMs % 1000 == 0
                                       ? std::to_string(m_wait.limitMs / 1000) + " s"
                                       : std::to_string(m_wait.limitMs) + " ms";
        error = "the file stayed locked by another program for " + waited;
        return false;
    }
    // Capped at the time left, so the last sleep ends at the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(LOCK_POLL_MS), m_deadline - now));
    return true;
}

} // namespace quarvo
