/*
 * Opens a trace target and points the ostream `m_stream` at a QueuedStreamBuf, so trace text is
 * queued for a writer thread rather than written by the caller. open() chooses the writer, flush()
 * and close() pass buffered text on to it, and takeLoss() reports what was lost. A target that is
 * one of the standard streams uses the shared writer from the constructor. Any other target gets
 * its own single-channel QueuedWriter over a DescriptorWriter.
 */
#include "trace_file.h"

#include "platform/descriptor_writer.h"

#include <system_error>
#include <utility>
#include <vector>

namespace quarvo {

TraceFile::TraceFile(std::string path, QueuedWriter* standardStreams)
    : m_path(std::move(path)), m_standardStreams(standardStreams)
{
}

TraceFile::~TraceFile() { close(); }

bool TraceFile::open(std::string& reason)
{
    // Through the stream's own writer, whole lines only: its failures and lost lines are the
    // stream's, told by its front end.
    if (const int stream = DescriptorWriter::standardStreamOf(m_path);
        stream != 0 && m_standardStreams) {
        m_buffer = std::make_unique<QueuedStreamBuf>(
            *m_standardStreams, static_cast<std::size_t>(stream - 1), TRACE_PIECE_BYTES, true);
        m_stream.rdbuf(m_buffer.get());
        // Set only after the buffer is attached, so a front end that sees it true also sees the
        // buffer and writer in place.
        m_opened.store(true);
        return true;
    }
    std::shared_ptr<DescriptorWriter> target = DescriptorWriter::create(m_path, reason);
    if (!target)
        return false;
    try {
        m_writer = std::make_unique<QueuedWriter>(std::vector{channelOf(std::move(target))},
                                                  TRACE_QUEUE_BYTES);
    } catch (const std::system_error& error) {
        reason = std::string("cannot start its writer: ") + error.what();
        return false;
    }
    m_buffer = std::make_unique<QueuedStreamBuf>(*m_writer, 0, TRACE_PIECE_BYTES);
    m_stream.rdbuf(m_buffer.get());
    m_opened.store(true);
    return true;
}

void TraceFile::flush()
{
    if (m_opened.load() && !m_closed)
        m_stream.flush();
}

std::optional<TraceLoss> TraceFile::takeLoss()
{
    // A trace through a standard stream has no writer of its own here, so it reports nothing: that
    // stream's front end tells its losses.
    if (!m_opened.load() || m_reported || !m_writer)
        return std::nullopt;
    if (std::string failure = m_writer->failure(0); !failure.empty()) {
        m_reported = true;
        return TraceLoss{TraceLoss::Kind::WriteFailed, std::move(failure), 0};
    }
    // Missing lines are counted only once the writer is closed, because queued lines may still be
    // written until then.
    if (!m_closed)
        return std::nullopt;
    const std::size_t unwritten = m_writer->unwrittenLines();
    if (unwritten == 0)
        return std::nullopt;
    m_reported = true;
    return TraceLoss{TraceLoss::Kind::LinesMissing, {}, unwritten};
}

void TraceFile::close(const std::function<bool()>& abandon)
{
    if (!m_opened.load() || m_closed)
        return;
    m_stream.flush();
    m_buffer->handOver();
    if (m_writer)
        m_writer->close(TRACE_DRAIN_MS, abandon);
    m_closed = true;
    // With no buffer, later writes to stream() set badbit and go nowhere.
    m_stream.rdbuf(nullptr);
}

} // namespace quarvo
