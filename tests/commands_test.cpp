/*
 * Tests of the device command helpers (erase, restart, the erase-progress wait, page programming
 * and whole-region writes), run against a simulated device through a fixture. Each test calls
 * `attach`, optionally with a fault scenario, to get a `SimDevice`. It then drives a helper
 * through `ctx`, or through an already open `bootloader` link. Finally it checks the reports the
 * device received, the result code, and what the recording surface `out` saw: status texts, bar
 * ranges and bar positions. Time runs on the fixture's `clock`, so waits and timeouts can be
 * measured exactly.
 */
#include "protocol_fixture.h"

#include "protocol/texts.h"

#include <cstring>
#include <numeric>

namespace quarvo {
namespace {

using Kind = RecordingSurface::Kind;

// Shared base for the plain command tests; `EraseWaitTest` and `ProgramTest` derive from it to add
// their own helpers.
class CommandsTest : public ProtocolFixture, public ::testing::Test {};

TEST_F(CommandsTest, EraseSendsOneFramedReportAndReturnsItsCount)
{
    SimDevice& device = attach();
    EXPECT_EQ(eraseBlocks(ctx, 10, 3), 3);
    const auto sent = reportsSent(device);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], commandReport(CMD_ERASE, 10, 3));
    // Pins one byte of the framed report directly, so a change made to both `commandReport` and
    // the command framing would still be caught.
    EXPECT_EQ(sent[0][15], 0xA4);
    EXPECT_TRUE(out.calls.empty()); // success leaves the surface alone
    // `eraseBlocks` with only `ctx` opens its own link and must close it again before returning.
    EXPECT_FALSE(device.linkOpen());
}

TEST_F(CommandsTest, EraseOfZeroSectorsIsSentButReadsAsFailure)
{
    SimDevice& device = attach();
    // A zero-sector erase returns 0, the same value the erase failure rows expect. So callers
    // cannot tell it from a failure by its result, even though the report was sent.
    EXPECT_EQ(eraseBlocks(ctx, 10, 0), 0);
    EXPECT_EQ(reportsSent(device).size(), 1u);
}

TEST_F(CommandsTest, RestartSendsTheFixedArguments)
{
    SimDevice& device = attach();
    // Restart returns 0 on success; the failure table expects -1, whereas erase failures give 0.
    EXPECT_EQ(restartDevice(ctx), 0);
    EXPECT_EQ(reportsSent(device),
              std::vector<Report>{commandReport(CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2)});
    EXPECT_TRUE(device.restarted());
}

// One row per failure: `restart` picks `restartDevice` over `eraseBlocks`; `result` and `status`
// are the expected return value and the single status text shown.
struct SingleCommandFailure {
    const char* name;
    bool restart;
    SimScenario scenario;
    int result;
    const char* status;
};
class SingleCommandFailures : public ProtocolFixture,
                              public ::testing::TestWithParam<SingleCommandFailure> {};

TEST_P(SingleCommandFailures, ShowTheirTextAndResult)
{
    const auto& c = GetParam();
    attach(c.scenario);
    // Both commands are called with the same context, so a row only has to change `restart` to
    // switch helpers.
    EXPECT_EQ(c.restart ? restartDevice(ctx) : eraseBlocks(ctx, 10, 3), c.result);
    EXPECT_EQ(out.statuses(), std::vector<std::string>{c.status});
    // Every failure must leave a non-empty `detail` for the user, besides the short status text.
    EXPECT_FALSE(ctx.detail.empty());
}

// Faults tied to connecting carry 0. In the others, the number picks which output write the fault
// strikes, counting from 1 (the `ProgramFailures` table bears this out), so 1 hits the command
// report itself.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleCommandFailures,
    ::testing::Values(
        SingleCommandFailure{"erase_absent", false, {Fault::Absent, 0}, 0, text::CONNECT_FAILED},
        SingleCommandFailure{
            "erase_refused", false, {Fault::OpenRefused, 0}, 0, text::OPEN_REFUSED},
        SingleCommandFailure{
            "erase_not_sent", false, {Fault::WriteFail, 1}, 0, text::ERASE_COMMAND_ERROR},
        SingleCommandFailure{
            "erase_stalled", false, {Fault::Stall, 1}, 0, text::ERASE_COMMAND_ERROR},
        SingleCommandFailure{"restart_absent", true, {Fault::Absent, 0}, -1, text::CONNECT_FAILED},
        SingleCommandFailure{
            "restart_not_sent", true, {Fault::WriteFail, 1}, -1, text::RESTART_COMMAND_ERROR},
        SingleCommandFailure{
            "restart_short", true, {Fault::ShortWrite, 1}, -1, text::RESTART_COMMAND_ERROR}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CommandsTest, RefusedOpenIsToldApartFromAMissingDevice)
{
    attach({Fault::OpenRefused, 0});
    eraseBlocks(ctx, 10, 1);
    // A refused open is recorded as `Refused` in `openFailure` and keeps the system's reason in
    // `detail`. So a permission problem is reported differently from an absent device.
    EXPECT_EQ(ctx.openFailure, HidDevice::OpenState::Refused);
    EXPECT_NE(ctx.detail.find("Permission denied"), std::string::npos);
}

// ---- erase progress wait ----

class EraseWaitTest : public CommandsTest {
protected:
    // A record with the given first four bytes.
    static std::vector<std::uint8_t> record(std::initializer_list<std::uint8_t> head)
    {
        // Records are 64 bytes with zero padding after the given head; a head longer than 64 bytes
        // would overrun `r`.
        std::vector<std::uint8_t> r(64, 0);
        std::copy(head.begin(), head.end(), r.begin());
        return r;
    }
};

TEST_F(EraseWaitTest, FollowsTheDevicesErase)
{
    attach();
    // From here on the overloads taking `bootloader` reuse this open link instead of opening their
    // own.
    ASSERT_TRUE(openLink());
    ASSERT_EQ(eraseBlocks(ctx, bootloader, 10, 4), 4);
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 4), 64);
    EXPECT_EQ(out.statuses(), std::vector<std::string>{text::ERASING});
    EXPECT_EQ(out.ranges(), std::vector<std::uint32_t>{100});
    // The bar runs 0 to 100 as the device reports progress. After the wait it is set to the sector
    // count (4) and then back to 0.
    EXPECT_EQ(out.positions(), (std::vector<std::uint32_t>{0, 25, 50, 75, 100, 4, 0}));
}

struct SplitCase {
    const char* name;
    Fault fault;
    int result;
};
class EraseWaitSplits : public ProtocolFixture, public ::testing::TestWithParam<SplitCase> {};

// The device's 64-byte records may arrive cut across several shorter reports, and the wait must
// rebuild them before reading them.
TEST_P(EraseWaitSplits, GathersRecordsFromShortPayloads)
{
    attach({GetParam().fault, 0});
    ASSERT_TRUE(openLink());
    ASSERT_EQ(eraseBlocks(ctx, bootloader, 10, 2), 2);
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 2), GetParam().result);
    // Bar positions must not depend on the split: 0, 50, 100 for the two sectors, then the count 2
    // and 0.
    EXPECT_EQ(out.positions(), (std::vector<std::uint32_t>{0, 50, 100, 2, 0}));
}

// The expected result follows the split: whole and 32-byte payloads give 64, while 40-byte
// payloads give 80.
INSTANTIATE_TEST_SUITE_P(Payloads, EraseWaitSplits,
                         ::testing::Values(SplitCase{"full", Fault::None, 64},
                                           SplitCase{"split32", Fault::Split32, 64},
                                           SplitCase{"split40", Fault::Split40, 80}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(EraseWaitTest, OnlyLowerCaseOverEndsTheWaitAndProgressWordsMoveTheBar)
{
    SimDevice& device = attach();
    // Upper-case, truncated and shifted spellings of "over" must not end the wait. Each is instead
    // read as a little-endian 32-bit progress word and shown as a bar position.
    device.injectInput(record({'O', 'V', 'E', 'R'}));
    device.injectInput(record({'o', 'v', 'e', 0}));
    device.injectInput(record({' ', 'o', 'v', 'e'}));
    device.injectInput(record({50, 0, 0, 0}));
    // 0x64 is 100, the top of the bar range; only the lower-case "over" after it ends the wait.
    device.injectInput(record({0x64, 0, 0, 0}));
    device.injectInput(record({'o', 'v', 'e', 'r'}));
    ASSERT_TRUE(openLink());
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 7), 64);
    EXPECT_EQ(out.positions(), (std::vector<std::uint32_t>{
                                   0, loadLe32(record({'O', 'V', 'E', 'R'}).data()),
                                   loadLe32(record({'o', 'v', 'e', 0}).data()),
                                   loadLe32(record({' ', 'o', 'v', 'e'}).data()), 50, 100, 7, 0}));
}

TEST_F(EraseWaitTest, AReportWithoutPayloadIsNotARecord)
{
    // The first read returns a report with no payload; it must be skipped rather than counted as a
    // record, and the wait still succeeds.
    attach({Fault::EmptyRead, 1});
    ASSERT_TRUE(openLink());
    ASSERT_EQ(eraseBlocks(ctx, bootloader, 10, 1), 1);
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 1), 64);
}

struct WaitFailure {
    const char* name;
    SimScenario scenario;
    const char* status;
};
class EraseWaitFailures : public ProtocolFixture, public ::testing::TestWithParam<WaitFailure> {};

// Whatever the failure, the wait returns -1, sets the range to 100 once, and leaves the bar both
// at position 0 and hidden.
TEST_P(EraseWaitFailures, EndWithTheirTextAndTheBarAtZero)
{
    const auto& c = GetParam();
    attach(c.scenario);
    ASSERT_TRUE(openLink());
    eraseBlocks(ctx, bootloader, 10, 2);
    // Clears the erase command's own output so that only the wait's calls are checked.
    out.calls.clear();
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 2), -1);
    EXPECT_EQ(out.lastStatus(), c.status);
    EXPECT_EQ(out.ranges(), std::vector<std::uint32_t>{100});
    EXPECT_EQ(out.positions().back(), 0u);
    EXPECT_EQ(out.bar.shown(), 0u);
    EXPECT_FALSE(ctx.detail.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EraseWaitFailures,
    ::testing::Values(WaitFailure{"read_fails", {Fault::ReadFail, 2}, text::ERASE_READ_ERROR},
                      WaitFailure{"silent", {Fault::Silent, 0}, text::ERASE_READ_ERROR},
                      WaitFailure{"endless", {Fault::Endless, 0}, text::ERASE_READ_ERROR},
                      WaitFailure{"vanishes", {Fault::Disconnect, 1}, text::ERASE_READ_ERROR}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EraseWaitTest, SilentDeviceIsGivenUpAfterTheRecordBound)
{
    attach({Fault::Silent, 0});
    ASSERT_TRUE(openLink());
    eraseBlocks(ctx, bootloader, 10, 1);
    const std::int64_t start = clock.nowUs();
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 1), -1);
    // Exact equality holds because the clock is simulated. Silence lasting one record bound is
    // enough to give up, even though the whole erase bound is longer.
    EXPECT_EQ(clock.nowUs() - start, std::int64_t{ERASE_RECORD_TIMEOUT_MS} * 1000);
}

// Every read of the wait tells how long it may last: its record's bound, within the whole erase's.
TEST_F(EraseWaitTest, EachReadSaysItsLimitAndTheWholeErasesLimit)
{
    attach({Fault::Endless, 0});
    ASSERT_TRUE(openLink());
    eraseBlocks(ctx, bootloader, 10, 3);
    out.waits.clear();
    const std::int64_t start = clock.nowUs();
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 3), -1);
    // With 3 sectors the whole wait may last `ERASE_RECORD_TIMEOUT_MS + 3 *
    // ERASE_WAIT_PER_SECTOR_MS` milliseconds from the start.
    const std::int64_t wholeUs =
        start + (ERASE_RECORD_TIMEOUT_MS + 3 * ERASE_WAIT_PER_SECTOR_MS) * 1000LL;
    ASSERT_GT(out.waits.size(), 2u);
    // The first read may wait only one record bound; later reads move that bound forward but never
    // past the whole erase's end.
    EXPECT_EQ(out.waits.front().untilUs, start + ERASE_RECORD_TIMEOUT_MS * 1000LL);
    for (const WaitInfo& wait : out.waits) {
        EXPECT_EQ(wait.wholeUntilUs, wholeUs);
        EXPECT_LE(wait.untilUs, wholeUs);
    }
    // Near the end a record may come no later than the whole erase's end.
    EXPECT_EQ(out.waits.back().untilUs, wholeUs);
    // A device that keeps sending records without ending is classed as silent, the same kind used
    // for a device that sends nothing.
    EXPECT_EQ(ctx.device.failure, FailureKind::DeviceSilent);
}

// The wait may begin anywhere within a millisecond: its last read must still reach the whole
// wait's end, and the end is told as the erase running out of time, not as one record missing.
class EndlessErase : public EraseWaitTest, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(EndlessErase, IsCutOffByTheWholeWaitBound)
{
    attach({Fault::Endless, 0});
    ASSERT_TRUE(openLink());
    eraseBlocks(ctx, bootloader, 10, 3);
    // Offsets the start by 0, 400 or 999 µs, so the whole bound does not fall on a millisecond
    // boundary.
    clock.sleepUntilUs(clock.nowUs() + GetParam());
    const std::int64_t start = clock.nowUs();
    EXPECT_EQ(waitEraseProgress(ctx, bootloader, 3), -1);
    const std::int64_t bound = (ERASE_RECORD_TIMEOUT_MS + 3 * ERASE_WAIT_PER_SECTOR_MS) * 1000LL;
    EXPECT_GE(clock.nowUs() - start, bound);
    // Elapsed time must reach the bound but overshoot it by at most one millisecond, whatever the
    // starting offset.
    EXPECT_LE(clock.nowUs() - start, bound + 1000);
    // The detail must say the erase "did not end", which distinguishes running out of total time
    // from one missing record.
    EXPECT_NE(ctx.detail.find("did not end"), std::string::npos) << ctx.detail;
    EXPECT_EQ(ctx.device.failure, FailureKind::DeviceSilent);
}

INSTANTIATE_TEST_SUITE_P(StartingAt, EndlessErase, ::testing::Values(0, 400, 999),
                         [](const auto& row) { return std::to_string(row.param) + "us"; });

// ---- programming ----

class ProgramTest : public CommandsTest {
protected:
    static std::vector<std::uint8_t> counting(std::size_t size)
    {
        std::vector<std::uint8_t> data(size);
        // `iota` on `uint8_t` wraps after 255, so 256 bytes hold 0 to 255 exactly once.
        std::iota(data.begin(), data.end(), std::uint8_t{0});
        return data;
    }
};

TEST_F(ProgramTest, OnePageSendsTheCommandAndFourDataReports)
{
    SimDevice& device = attach();
    const auto data = counting(256);
    // Returns the number of bytes programmed: one 256-byte page at page address 0x80.
    EXPECT_EQ(programPages(ctx, data, 0x80, 1), 256u);
    const auto sent = reportsSent(device);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], commandReport(CMD_PROGRAM, 0x80, 1));
    for (std::size_t r = 0; r < 4; ++r) {
        // Each data report is 65 bytes: a leading zero byte, then the next 64 bytes of the page,
        // in order.
        EXPECT_EQ(sent[r + 1][0], 0);
        EXPECT_TRUE(std::equal(data.begin() + static_cast<long>(r * 64),
                               data.begin() + static_cast<long>(r * 64 + 64),
                               sent[r + 1].begin() + 1));
    }
    EXPECT_EQ(out.ranges(), std::vector<std::uint32_t>{1});
    // With one page the bar has range 1 and goes 0, 1, 0.
    EXPECT_EQ(out.positions(), (std::vector<std::uint32_t>{0, 1, 0}));
    EXPECT_EQ(out.statuses(), std::vector<std::string>{text::WRITING});
}

struct PageCase {
    std::uint32_t pages;
    std::vector<std::uint32_t> positions;
};
class ProgramProgress : public ProtocolFixture, public ::testing::TestWithParam<PageCase> {};

// The bar runs one page ahead of the pages written and stops at the count. For 4 pages it goes 0,
// 2, 3, 4, holds at 4, then returns to 0.
TEST_P(ProgramProgress, RunsOnePageAheadCappedAtTheCount)
{
    const std::uint32_t pages = GetParam().pages;
    SimDevice& device = attach();
    std::vector<std::uint8_t> data(pages * 256);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    EXPECT_EQ(programPages(ctx, data, 0xA0, pages), pages * 256);
    EXPECT_EQ(out.ranges(), std::vector<std::uint32_t>{pages});
    EXPECT_EQ(out.positions(), GetParam().positions);

    const auto sent = reportsSent(device);
    // Four data reports per page follow the single command report.
    ASSERT_EQ(sent.size(), 4 * pages + 1);
    std::vector<std::uint8_t> streamed;
    for (std::size_t r = 1; r < sent.size(); ++r)
        streamed.insert(streamed.end(), sent[r].begin() + 1, sent[r].end());
    EXPECT_EQ(streamed, data);
}

// Builds the 17-page expectation: 0, then 2 through 17, 17 again, then 0.
std::vector<std::uint32_t> seventeenPages()
{
    std::vector<std::uint32_t> positions{0};
    for (std::uint32_t p = 2; p <= 17; ++p)
        positions.push_back(p);
    positions.push_back(17);
    positions.push_back(0);
    return positions;
}

INSTANTIATE_TEST_SUITE_P(Counts, ProgramProgress,
                         ::testing::Values(PageCase{4, {0, 2, 3, 4, 4, 0}},
                                           PageCase{17, seventeenPages()}));

TEST_F(ProgramTest, ZeroPagesSendsOnlyTheCommandAndReturnsZero)
{
    SimDevice& device = attach();
    const auto data = counting(256);
    // Zero pages still sends the command report, but no data, and returns 0.
    EXPECT_EQ(programPages(ctx, data, 0x80, 0), 0u);
    EXPECT_EQ(reportsSent(device).size(), 1u);
}

TEST_F(ProgramTest, DataShorterThanThePagesIsRefusedBeforeAnythingIsSent)
{
    SimDevice& device = attach();
    const auto data = counting(255);
    // 255 bytes cannot fill one 256-byte page, so the call fails with `WRITE_DATA_ERROR` before
    // the command is sent.
    EXPECT_EQ(programPages(ctx, data, 0x80, 1), 0u);
    EXPECT_TRUE(reportsSent(device).empty());
    EXPECT_EQ(out.lastStatus(), text::WRITE_DATA_ERROR);
}

struct ProgramFailure {
    const char* name;
    SimScenario scenario;
    const char* status;
    std::size_t reportsTaken;
};
class ProgramFailures : public ProtocolFixture, public ::testing::TestWithParam<ProgramFailure> {};

TEST_P(ProgramFailures, StopTheStreamWithTheirText)
{
    const auto& c = GetParam();
    SimDevice& device = attach(c.scenario);
    std::vector<std::uint8_t> data(512, 0x42);
    // Any failure returns 0 bytes, whatever was already streamed.
    EXPECT_EQ(programPages(ctx, data, 0x80, 2), 0u);
    EXPECT_EQ(out.lastStatus(), c.status);
    EXPECT_EQ(out.positions().back(), 0u);
    std::size_t taken = 0;
    for (const auto& t : device.traffic())
        taken += t.out && t.count == 65;
    EXPECT_EQ(taken, c.reportsTaken);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFailures,
    ::testing::Values(
        ProgramFailure{"absent", {Fault::Absent, 0}, text::CONNECT_FAILED, 0},
        ProgramFailure{"command", {Fault::WriteFail, 1}, text::WRITE_COMMAND_ERROR, 0},
        ProgramFailure{"first_data", {Fault::WriteFail, 2}, text::WRITE_DATA_ERROR, 1},
        ProgramFailure{"last_data", {Fault::WriteFail, 9}, text::WRITE_DATA_ERROR, 8},
        ProgramFailure{"short_data", {Fault::ShortWrite, 4}, text::WRITE_DATA_ERROR, 3},
        ProgramFailure{"zero_data", {Fault::ZeroWrite, 4}, text::WRITE_DATA_ERROR, 3},
        ProgramFailure{"vanishes", {Fault::Disconnect, 3}, text::WRITE_DATA_ERROR, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- region write ----

struct RegionCase {
    std::int32_t length;
    std::uint32_t sectors;
    std::uint32_t pages;
};
class RegionWrite : public ProtocolFixture, public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionWrite, LeavesTheDataAndTheBuffersNextBytesInErasedFlash)
{
    const auto& c = GetParam();
    SimDevice& device = attach();
    // The region write programs whole pages, always one more than the length's full pages. So the
    // buffer carries 512 spare bytes for the write to read past `length`.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.length) + 512);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 13 + 5);

    EXPECT_EQ(writeRegion(ctx, buffer, c.length, 0xA000), 0);

    const auto commands = device.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].command, CMD_ERASE);
    EXPECT_EQ(commands[0].param1, 10u);
    // The erase starts at sector 10, since 0xA000 / 4096 = 10, and covers `length / 4096 + 1`
    // sectors: 4096 bytes need 2.
    EXPECT_EQ(commands[0].param2, c.sectors);
    EXPECT_EQ(commands[1].command, CMD_PROGRAM);
    // Page address 0xA0 is 0xA000 / 256, and the page count is `length / 256 + 1`: 3840 bytes (15
    // pages) need 16.
    EXPECT_EQ(commands[1].param1, 0xA0u);
    EXPECT_EQ(commands[1].param2, c.pages);

    const std::size_t programmed = c.pages * 256;
    EXPECT_EQ(
        device.flash(0xA000, programmed),
        std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(programmed)));
    // The byte after the programmed span must still be erased. The exception is when the pages
    // fill the erased sectors exactly, as 16 pages fill 1 sector for 3840.
    EXPECT_TRUE(device.erased(static_cast<std::uint32_t>(0xA000 + programmed)) ||
                programmed == c.sectors * 4096);
    // No page may be written to flash that was not erased first.
    EXPECT_EQ(device.unerasedWriteCount(), 0u);
    EXPECT_TRUE(device.violations().empty());
    EXPECT_EQ(out.lastStatus(), text::WRITING);
    // A successful write ends with the bar hidden, leaving `WRITING` as the last status.
    EXPECT_EQ(out.bar.shown(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RegionWrite,
                         ::testing::Values(RegionCase{1, 1, 1}, RegionCase{3840, 1, 16},
                                           RegionCase{4000, 1, 16}, RegionCase{4096, 2, 17},
                                           RegionCase{4097, 2, 17}, RegionCase{8192, 3, 33}));

// A device that finds its sectors blank answers the erase before another link could be opened;
// the wait must still see every record, "over" included.
TEST_F(CommandsTest, AnEraseAnsweredAtOnceIsFollowedToItsEnd)
{
    SimDevice& device = attach({Fault::InstantErase, 0});
    std::vector<std::uint8_t> buffer(1 + 512, 0x5A);
    EXPECT_EQ(writeRegion(ctx, buffer, 1, 0xA000), 0);
    EXPECT_EQ(out.statuses(), (std::vector<std::string>{text::ERASING, text::WRITING}));
    // The erase wait shows 0, 100, the sector count 1, then 0; programming one page then shows 0,
    // 1, 0.
    EXPECT_EQ(out.positions(), (std::vector<std::uint32_t>{0, 100, 1, 0, 0, 1, 0}));
    EXPECT_EQ(device.flash(0xA000, 256),
              std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 256));
    EXPECT_EQ(device.unerasedWriteCount(), 0u);
}

// Records delivered to an earlier link and left unread there must not end a later erase's wait.
TEST_F(CommandsTest, ARecordLeftOnAnEarlierLinkNeverEndsALaterWait)
{
    SimDevice& device = attach({Fault::Silent, 0});
    ASSERT_TRUE(openLink());
    std::vector<std::uint8_t> over(64, 0);
    std::memcpy(over.data(), "over", 4);
    device.injectInput(over);
    // Closes the link with the unread "over" queued, so the region write must open a fresh link.
    // The silent device sends nothing new there, and the wait fails.
    bootloader.close();
    std::vector<std::uint8_t> buffer(1 + 512, 0x5A);
    EXPECT_EQ(writeRegion(ctx, buffer, 1, 0xA000), -1);
    EXPECT_EQ(out.lastStatus(), text::ERASE_READ_ERROR);
}

TEST(RegionCounts, EveryAcceptedLengthFitsTheSixteenBitBar)
{
    // The largest length here, 0xFF6000, needs 0xFF60 + 1 = 0xFF61 pages, which still fits 16
    // bits.
    EXPECT_EQ(regionPageCount(0xFF6000), 0xFF61u);
    EXPECT_LE(regionPageCount(0xFF6000), 0xFFFFu);
    // Zero length gives zero sectors rather than one, unlike the `+ 1` rule for other lengths.
    EXPECT_EQ(regionSectorCount(0), 0u);
    EXPECT_EQ(regionSectorCount(0xFF6000), 0xFF7u);
}

TEST_F(CommandsTest, EmptyRegionIsAnEraseFailureWithNothingProgrammed)
{
    SimDevice& device = attach();
    std::vector<std::uint8_t> buffer(512);
    // The zero-sector erase reads as a failure, so the region write stops at -1 without sending a
    // program command.
    EXPECT_EQ(writeRegion(ctx, buffer, 0, 0xA000), -1);
    ASSERT_EQ(device.commands().size(), 1u);
    EXPECT_EQ(device.commands()[0].param2, 0u);
}

struct RegionFailure {
    const char* name;
    SimScenario scenario;
    int result;
    const char* status;
};
class RegionFailures : public ProtocolFixture, public ::testing::TestWithParam<RegionFailure> {};

TEST_P(RegionFailures, FoldIntoTheResultCode)
{
    const auto& c = GetParam();
    attach(c.scenario);
    std::vector<std::uint8_t> buffer(1000 + 512, 0x33);
    // Failures up to and including the erase wait give -1; failures while programming give -2.
    EXPECT_EQ(writeRegion(ctx, buffer, 1000, 0xA000), c.result);
    EXPECT_EQ(out.lastStatus(), c.status);
    EXPECT_EQ(out.bar.shown(), 0u);
}

// The erase command is output write 1, so `WriteFail` 2 strikes the program command and
// `WriteFail` 5 strikes one of its data reports.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionFailures,
    ::testing::Values(
        RegionFailure{"absent", {Fault::Absent, 0}, -1, text::CONNECT_FAILED},
        RegionFailure{"erase_not_sent", {Fault::WriteFail, 1}, -1, text::ERASE_COMMAND_ERROR},
        RegionFailure{"wait_fails", {Fault::ReadFail, 1}, -1, text::ERASE_READ_ERROR},
        RegionFailure{"vanishes_after_erase", {Fault::Disconnect, 1}, -1, text::ERASE_READ_ERROR},
        RegionFailure{"program_command", {Fault::WriteFail, 2}, -2, text::WRITE_COMMAND_ERROR},
        RegionFailure{"program_data", {Fault::WriteFail, 5}, -2, text::WRITE_DATA_ERROR}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quarvo
