// The bounded writer: a whole text through an output that takes it in pieces, fails, stalls or is
// given up on; and on POSIX systems a FIFO that nobody reads, or whose reader stalls, never holds
// the writer.
#include "platform/descriptor_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quarvo {
namespace {

// An output as a row scripts it: it takes at most `piece` bytes a call (0: nothing), and fails
// once `failAfter` bytes went.
struct WholeWriteCase {
    const char* name;
    std::size_t piece;
    std::size_t failAfter;
    int waitMs;
    std::size_t giveUpAfterCalls; // 0: never
    WriteEnd end;
    std::size_t written;
};

class WholeWrites : public ::testing::TestWithParam<WholeWriteCase> {};

TEST_P(WholeWrites, EndAsTheOutputAndTheBoundsSay)
{
    const WholeWriteCase& row = GetParam();
    const std::string text(10, 'x');
    std::size_t taken = 0;
    std::size_t calls = 0;
    const OutputChannel channel = [&](const char*, std::size_t size, int waitMs,
                                      std::string& reason) -> long {
        EXPECT_LE(waitMs, WRITE_SLICE_MS);
        ++calls;
        if (taken >= row.failAfter) {
            reason = "No space left on device";
            return -1;
        }
        const std::size_t now = std::min({size, row.piece, row.failAfter - taken});
        taken += now;
        return static_cast<long>(now);
    };
    std::size_t progressed = 0;
    std::string reason;
    const WriteEnd end = writeWhole(
        channel, text, row.waitMs, reason,
        [&] { return row.giveUpAfterCalls != 0 && calls >= row.giveUpAfterCalls; },
        [&](std::size_t count) { progressed += count; });
    EXPECT_EQ(end, row.end);
    EXPECT_EQ(progressed, row.written);
    EXPECT_EQ(taken, row.written);
    EXPECT_EQ(reason.empty(), end != WriteEnd::Failed) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeWrites,
    ::testing::Values(WholeWriteCase{"at_once", 100, 100, -1, 0, WriteEnd::Written, 10},
                      WholeWriteCase{"in_pieces", 3, 100, -1, 0, WriteEnd::Written, 10},
                      WholeWriteCase{"failing_midway", 3, 4, -1, 0, WriteEnd::Failed, 4},
                      WholeWriteCase{"never_taking_within_its_bound", 0, 100, 50, 0,
                                     WriteEnd::GaveUp, 0},
                      WholeWriteCase{"given_up_on", 2, 100, -1, 2, WriteEnd::GaveUp, 4}),
    [](const auto& row) { return std::string(row.param.name); });

#if !defined(_WIN32)

class FifoTest : public ::testing::Test {
protected:
    FifoTest()
    {
        path = std::filesystem::path(::testing::TempDir()) /
               ("quarvo_fifo_" + std::to_string(::getpid()));
        std::filesystem::remove(path);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ~FifoTest() override { std::filesystem::remove(path); }
    FifoTest(const FifoTest&) = delete;
    FifoTest& operator=(const FifoTest&) = delete;

    std::filesystem::path path;
};

TEST_F(FifoTest, WithoutAReaderIsRefusedWithAReasonInsteadOfWaitedFor)
{
    std::string reason;
    EXPECT_EQ(DescriptorWriter::create(path.string(), reason), nullptr);
    EXPECT_NE(reason.find("nothing is reading it"), std::string::npos) << reason;
}

TEST_F(FifoTest, AReaderThatStallsFillsItAndTheWriterComesBackEmptyInsteadOfBlocking)
{
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string reason;
    const std::shared_ptr<DescriptorWriter> writer =
        DescriptorWriter::create(path.string(), reason);
    ASSERT_NE(writer, nullptr) << reason;
    const std::string piece(4096, 't');
    std::size_t written = 0;
    long count = 1;
    // A pipe holds a bounded amount (64 KiB on Linux, at most 1 MiB when raised).
    for (int tries = 0; tries < 1000 && count > 0; ++tries) {
        count = writer->write(piece.data(), piece.size(), 10, reason);
        written += static_cast<std::size_t>(std::max(count, 0L));
    }
    EXPECT_EQ(count, 0) << reason;
    EXPECT_GT(written, 0u);
    ::close(reader);
}

#endif

} // namespace
} // namespace quarvo
