/*
 * Weighs each stop request against the at-risk window and records the first signal that stops,
 * which every later call then reports.
 */
#include "stop_policy.h"

namespace quarvo {

StopPolicy::Verdict StopPolicy::weigh(const StopRequest& request)
{
    if (m_stoppedBy != 0)
        return Verdict::Stop;
    if (m_atRisk && request.atMs >= m_atRiskSinceMs) {
        if (request.signal == hangupSignal())
            return Verdict::Ignored;
        if (request.signal == interruptSignal() &&
            (!m_lastInterruptMs || request.atMs - *m_lastInterruptMs > CONFIRM_STOP_MS)) {
            m_lastInterruptMs = request.atMs;
            return Verdict::AskConfirmation;
        }
    }
    m_stoppedBy = request.signal;
    return Verdict::Stop;
}

int StopPolicy::weighFrom(StopSource* source, const std::function<void()>& asked)
{
    if (source)
        for (const StopRequest& request : source->take())
            if (weigh(request) == Verdict::AskConfirmation && asked)
                asked();
    return m_stoppedBy;
}

void StopPolicy::force(int signal)
{
    // An earlier stop keeps its signal.
    if (m_stoppedBy == 0)
        m_stoppedBy = signal;
}

} // namespace quarvo
