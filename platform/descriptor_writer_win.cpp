#include "descriptor_writer.h"

#include "windows_error.h"

#include "hid/text_encoding.h"

#include <windows.h>

#include <limits>

namespace quarvo {

// A file of the writer's own: a file on Windows does not stall for a reader. Its lines end as
// the system's text files' do, in "\r\n".
struct DescriptorWriter::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

DescriptorWriter::DescriptorWriter(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

DescriptorWriter::~DescriptorWriter() { CloseHandle(m_native->handle); }

// Not told apart on Windows: a trace is a file of its own there.
int DescriptorWriter::standardStreamOf(const std::string&) { return 0; }

// The console takes whole UTF-16 lines (ConsoleLineBuffer), pipes and files the C runtime's text.
std::shared_ptr<DescriptorWriter> DescriptorWriter::standardStream(int) { return nullptr; }

std::shared_ptr<DescriptorWriter> DescriptorWriter::create(const std::string& path,
                                                           std::string& reason)
{
    const std::u16string wide = utf16FromUtf8(path);
    const std::wstring name(wide.begin(), wide.end());
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        reason = windowsErrorText(error);
        if (reason.empty())
            reason = "cannot be opened (error " + std::to_string(error) + ")";
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    native->handle = handle;
    return std::shared_ptr<DescriptorWriter>(new DescriptorWriter(std::move(native)));
}

long DescriptorWriter::write(const char* data, std::size_t size, int, std::string& reason)
{
    constexpr std::size_t MOST = std::numeric_limits<DWORD>::max() / 2;
    if (size > MOST)
        size = MOST;
    std::string text;
    text.reserve(size + size / 16);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            text.push_back('\r');
        text.push_back(data[i]);
    }
    DWORD written = 0;
    if (!WriteFile(m_native->handle, text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr)) {
        const DWORD error = GetLastError();
        reason = windowsErrorText(error);
        if (reason.empty())
            reason = "write failed (error " + std::to_string(error) + ")";
        return -1;
    }
    if (written != text.size()) {
        reason = "the file took only part of the text";
        return -1;
    }
    return static_cast<long>(size);
}

} // namespace quarvo
