// The job's own lines in the trace (TraceNotes), for any front end that traces.
#pragma once

#include "hid/trace_file.h"
#include "hid/tracing_backend.h"
#include "protocol/output_surface.h"

#include <cstdint>
#include <string>

namespace quarvo {

// Every status text, message and step of a job, written to the trace as it comes (flushed there,
// so that the trace keeps up with what the user sees), beside the reports the tracing backend
// writes. An UpdateRun tap: called on the job's worker, never blocks.
class TraceNotes final : public OutputSurface {
public:
    // Without a trace (both null) it writes nothing.
    TraceNotes(TracingBackend* tracing, TraceFile* trace) : m_tracing(tracing), m_trace(trace) {}
    void setStatus(const std::string& text) override { note("status", text); }
    void setProgressRange(std::uint32_t) override {}
    void setProgressPos(std::uint32_t) override {}
    void showMessage(const std::string& text) override { note("message", text); }
    void beginStep(const StepInfo& step) override;
    // A line of the trace's own ("stopped SIGTERM"), flushed at once.
    void note(const char* tag, const std::string& text);

private:
    TracingBackend* m_tracing;
    TraceFile* m_trace;
};

} // namespace quarvo
