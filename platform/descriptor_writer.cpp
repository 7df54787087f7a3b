/*
 * Writes a whole text through a channel in bounded slices, and wraps a DescriptorWriter as such a
 * channel. Before each write, writeWhole checks giveUp and the deadline, so no single wait exceeds
 * WRITE_SLICE_MS.
 */
#include "descriptor_writer.h"

#include <algorithm>
#include <chrono>

namespace quarvo {

WriteEnd writeWhole(const OutputChannel& channel, std::string_view text, int waitMs,
                    std::string& reason, const std::function<bool()>& giveUp,
                    const std::function<void(std::size_t)>& progressed)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::size_t written = 0;
    while (written < text.size()) {
        if (giveUp && giveUp())
            return WriteEnd::GaveUp;
        // A negative waitMs gives full slices; otherwise the slice shrinks to the time left, for
        // example 40 ms left gives a 40 ms wait.
        int slice = WRITE_SLICE_MS;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return WriteEnd::GaveUp;
            slice = static_cast<int>(std::min<long long>(left, WRITE_SLICE_MS));
        }
        const long count = channel(text.data() + written, text.size() - written, slice, reason);
        // A count of 0 just loops again.
        if (count < 0)
            return WriteEnd::Failed;
        written += static_cast<std::size_t>(count);
        if (count > 0 && progressed)
            progressed(static_cast<std::size_t>(count));
    }
    return WriteEnd::Written;
}

OutputChannel channelOf(std::shared_ptr<DescriptorWriter> writer)
{
    // The lambda holds the shared pointer, keeping the writer alive while any copy of the channel
    // exists.
    return [writer = std::move(writer)](const char* data, std::size_t size, int waitMs,
                                        std::string& reason) {
        return writer->write(data, size, waitMs, reason);
    };
}

} // namespace quarvo
