// Another program's hold on a file (a second updater stopped in its tracks, a backup tool): flock
// taken on a descriptor of its own, kept until released or destroyed. POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace quarvo {

class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file)
    {
        std::filesystem::create_directories(file.parent_path());
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(m_fd, 0) << file << ": " << std::strerror(errno);
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0) << file << ": " << std::strerror(errno);
    }
    ~HeldLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release() { EXPECT_EQ(::flock(m_fd, LOCK_UN), 0) << std::strerror(errno); }

private:
    int m_fd = -1;
};

} // namespace quarvo
