/*
 * Wraps another HidBackend and writes one timestamped line for each listing, interface, open,
 * close and transfer, then returns the inner backend's results unchanged. Opened connections are
 * wrapped in TracingConnection, which keeps a reference to this backend, so the backend must
 * outlive every connection it opened. All lines go through line(), which stamps them with seconds
 * and microseconds since construction.
 */
#include "tracing_backend.h"

#include "text_encoding.h"

#include "clock.h"

#include <cstdio>

namespace quarvo {
namespace {

// Lower-case hex, one byte pair per byte, separated by spaces: {0x0A, 0xFF} gives "0a ff", so n
// bytes take 3n - 1 characters.
std::string hex(const std::uint8_t* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            out.push_back(' ');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

class TracingConnection final : public HidConnection {
public:
    TracingConnection(std::unique_ptr<HidConnection> inner, TracingBackend& trace)
        : m_inner(std::move(inner)), m_trace(trace)
    {
    }
    // The body runs before m_inner is destroyed, so the close line comes just before the inner
    // connection closes.
    ~TracingConnection() override { m_trace.line("close", ""); }
    TracingConnection(const TracingConnection&) = delete;
    TracingConnection& operator=(const TracingConnection&) = delete;

    int write(const std::uint8_t* data, std::size_t length) override
    {
        // The line is written after the transfer so it can show its outcome; a failed write still
        // shows the bytes it tried to send.
        const int count = m_inner->write(data, length);
        m_trace.line("out", outcome(count).append(" ").append(hex(data, length)));
        return count;
    }

    int read(std::uint8_t* data, std::size_t length, int timeoutMs) override
    {
        const int count = m_inner->read(data, length, timeoutMs);
        // A read returning 0 writes no line, so idle polls leave no trace; a failure has no data
        // to show, and a success shows only the bytes actually received.
        if (count < 0)
            m_trace.line("in", outcome(count));
        else if (count > 0)
            m_trace.line("in", outcome(count).append(" ").append(
                                   hex(data, static_cast<std::size_t>(count))));
        return count;
    }

    std::string error() const override { return m_inner->error(); }

private:
    // "[65]" for a transfer of 65 bytes, "failed (reason)" for a failed one. Built by appending:
    // GCC 12 warns wrongly (-Wrestrict) about operator+ chains that start with a literal.
    std::string outcome(int count) const
    {
        std::string text;
        if (count < 0) {
            text.append("failed (").append(m_inner->error()).append(")");
        } else {
            text.append("[").append(std::to_string(count)).append("]");
        }
        return text;
    }

    std::unique_ptr<HidConnection> m_inner;
    TracingBackend& m_trace;
};

} // namespace

TracingBackend::TracingBackend(HidBackend& inner, std::ostream& out)
    : m_inner(inner), m_out(out), m_startUs(inner.clock().nowUs())
{
}

void TracingBackend::line(const std::string& tag, const std::string& text)
{
    // The difference from the start is split into whole seconds and six digits of microseconds:
    // 1234567 µs prints as "1.234567".
    const std::int64_t us = m_inner.clock().nowUs() - m_startUs;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    m_out << stamp << ' ' << tag;
    if (!text.empty())
        m_out << ' ' << text;
    m_out << '\n';
}

std::string TracingBackend::traceable(const std::string& text)
{
    // A trace line holds printable text alone: anything else (a control character, a byte that
    // is no part of UTF-8) becomes '?'.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8(text, i);
        // Rejects C0 controls, DEL and the C1 range 0x80–0x9F, so a name cannot break a line or
        // send terminal controls: "a\tb" becomes "a?b".
        const bool printable = c.valid && c.codePoint >= 0x20 && c.codePoint != 0x7F &&
                               (c.codePoint < 0x80 || c.codePoint >= 0xA0);
        // A valid multi-byte character is copied as its whole byte sequence.
        out += printable ? text.substr(i, c.used) : std::string("?");
        i += c.used;
    }
    return out;
}

std::vector<HidDeviceInfo> TracingBackend::enumerate(std::uint16_t vendorId,
                                                     std::uint16_t productId)
{
    auto list = m_inner.enumerate(vendorId, productId);
    // The count comes first, for example "2 interfaces, listed by hidraw" when the inner backend
    // names its source.
    std::string text = std::to_string(list.size()) + " interfaces";
    if (const std::string source = m_inner.listingSource(); !source.empty())
        text.append(", listed by ").append(source);
    line("enumerate", text);
    // Each interface as the listing named it, so that a replay lists the same devices to choose
    // from: "interface PATH | PRODUCT | SERIAL".
    for (const HidDeviceInfo& info : list)
        line("interface", traceable(info.path) + " | " + traceable(info.product) + " | " +
                              traceable(info.serial));
    return list;
}

std::unique_ptr<HidConnection> TracingBackend::open(const std::string& path, std::string& error)
{
    auto connection = m_inner.open(path, error);
    if (!connection) {
        // The inner backend's reason is recorded as-is, and nothing is wrapped, so a failed open
        // never gets a close line.
        line("open", path + " failed: " + error);
        return nullptr;
    }
    line("open", path);
    return std::make_unique<TracingConnection>(std::move(connection), *this);
}

} // namespace quarvo
