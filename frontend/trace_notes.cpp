/*
 * Writes the job's statuses, messages and step headings as tagged trace lines, each flushed as it
 * comes.
 */
#include "trace_notes.h"

#include "protocol/update_step.h"

#include <string>

namespace quarvo {

void TraceNotes::beginStep(const StepInfo& step)
{
    note("step", std::to_string(step.number()) + " of " + std::to_string(UPDATE_STEP_COUNT) + ": " +
                     step.label());
}

void TraceNotes::note(const char* tag, const std::string& text)
{
    // No trace: nothing is written.
    if (!m_tracing)
        return;
    m_tracing->line(tag, text);
    m_trace->flush();
}

} // namespace quarvo
