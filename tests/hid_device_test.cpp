/*
 * Tests the HID link class against a simulated backend whose waits run on a virtual clock. The
 * fixture's tests cover opening the first device that matches vendor and product and opens, full
 * and short writes, read time-outs, and closing twice or by destruction. A paced transport checks
 * that a read ends no sooner than its time-out and no later than one transport slice past it,
 * however early or late the transport's own reads return. A table checks that chooseDevice settles
 * on one bootloader only when exactly one is attached or an id names exactly one, and a final test
 * wraps the backend so an open finds only the chosen device.
 */
#include "hid/device_choice.h"
#include "hid/hid_device.h"
#include "protocol/packet.h"
#include "protocol/device_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarvo {
namespace {

class HidDeviceTest : public ::testing::Test {
protected:
    VirtualClock clock;
    // The backend is built from clock, which is declared above it and so already constructed when
    // this initializer runs.
    SimBackend backend{clock};

    static Report restartReport()
    {
        Report report;
        // The framed restart command: the simulated device's restarted() turns true only once it
        // receives this report.
        frameCommand(CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2, report);
        return report;
    }
};

TEST_F(HidDeviceTest, OpensTheBootloaderAndMovesAFullReport)
{
    SimDevice& device = attachBootloader(backend, {});
    HidDevice hid(backend);
    Report report{};
    // open answers 1 when a link opened and 0 otherwise; openState and lastError say why it
    // failed.
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    EXPECT_EQ(hid.openState(), HidDevice::OpenState::Open);
    EXPECT_TRUE(device.linkOpen());

    report = restartReport();
    unsigned done = 0;
    // done gets the count of bytes sent, so a full report gives done == REPORT_SIZE.
    EXPECT_EQ(hid.writeReport(report.data(), REPORT_SIZE, &done), 1);
    EXPECT_EQ(done, REPORT_SIZE);
    EXPECT_TRUE(device.restarted());
}

TEST_F(HidDeviceTest, WriteWithoutByteCountBehavesTheSame)
{
    SimDevice& device = attachBootloader(backend, {});
    HidDevice hid(backend);
    Report report{};
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    report = restartReport();
    EXPECT_EQ(hid.writeReport(report.data(), REPORT_SIZE, nullptr), 1);
    EXPECT_TRUE(device.restarted());
}

TEST_F(HidDeviceTest, NothingAttachedMeansNotFoundAndCloseIsHarmless)
{
    HidDevice hid(backend);
    Report report{};
    // With nothing attached, open gives 0 and NotFound; closing an unopened link twice and writing
    // on it then fail softly, returning 0 rather than throwing.
    EXPECT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 0);
    EXPECT_EQ(hid.openState(), HidDevice::OpenState::NotFound);
    hid.close();
    hid.close();
    EXPECT_EQ(hid.writeReport(report.data(), REPORT_SIZE, nullptr), 0);
}

TEST_F(HidDeviceTest, SkipsOtherProductsAndTakesTheFirstOfTwoMatches)
{
    // One device of another product and two matches; only the first match attached should end up
    // with an open link.
    SimDevice& other = backend.attach(VENDOR_ID, 0x1234);
    SimDevice& first = backend.attach(VENDOR_ID, PRODUCT_ID);
    SimDevice& second = backend.attach(VENDOR_ID, PRODUCT_ID);
    HidDevice hid(backend);
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    EXPECT_FALSE(other.linkOpen());
    EXPECT_TRUE(first.linkOpen());
    EXPECT_FALSE(second.linkOpen());
}

TEST_F(HidDeviceTest, AMatchThatRefusesTheOpenIsReportedWithItsReason)
{
    attachBootloader(backend, {Fault::OpenRefused, 0});
    HidDevice hid(backend);
    EXPECT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 0);
    EXPECT_EQ(hid.openState(), HidDevice::OpenState::Refused);
    // The refusal's reason is carried into lastError, so it can be shown to the user.
    EXPECT_NE(hid.lastError().find("Permission denied"), std::string::npos);
}

TEST_F(HidDeviceTest, AMatchThatRefusesTheOpenIsSkippedForOneThatOpens)
{
    // The refusing match comes first; open moves past it and returns 1 for the next match.
    backend.attach(VENDOR_ID, PRODUCT_ID, {Fault::OpenRefused, 0});
    SimDevice& usable = backend.attach(VENDOR_ID, PRODUCT_ID);
    HidDevice hid(backend);
    EXPECT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    EXPECT_TRUE(usable.linkOpen());
}

TEST_F(HidDeviceTest, ReadTimesOutWithinItsBound)
{
    attachBootloader(backend, {Fault::Silent, 0});
    HidDevice hid(backend);
    Report report{};
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    const std::int64_t before = clock.nowUs();
    unsigned done = 99;
    // done starts at 99 so the check below proves the failed read resets it to 0.
    EXPECT_EQ(hid.readReport(report.data(), REPORT_SIZE, &done, 250), 0);
    EXPECT_EQ(done, 0u);
    // 250 ms is 250000 µs on the virtual clock.
    EXPECT_EQ(clock.nowUs() - before, 250000); // virtual time: the bound, not a moment more
}

TEST_F(HidDeviceTest, ShortAndZeroCountWritesFail)
{
    for (Fault fault : {Fault::ShortWrite, Fault::ZeroWrite}) {
        // A fresh backend per fault, so each round attaches and opens its own device.
        SimBackend local(clock);
        attachBootloader(local, {fault, 1});
        HidDevice hid(local);
        Report report{};
        ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
        report = restartReport();
        unsigned done = 0;
        EXPECT_EQ(hid.writeReport(report.data(), REPORT_SIZE, &done), 0);
        EXPECT_LT(done, REPORT_SIZE);
        EXPECT_NE(hid.lastError().find("short write"), std::string::npos);
    }
}

TEST_F(HidDeviceTest, CloseTwiceClosesTheLinkOnceAndTransfersThenFail)
{
    SimDevice& device = attachBootloader(backend, {});
    HidDevice hid(backend);
    Report report{};
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    hid.close();
    EXPECT_FALSE(device.linkOpen());
    hid.close();
    EXPECT_EQ(hid.readReport(report.data(), REPORT_SIZE, nullptr, 10), 0);
    // A single link was ever opened: the second close did not reopen or reuse the device.
    EXPECT_EQ(device.linksOpened(), 1u);
}

TEST_F(HidDeviceTest, LinkClosesTheDeviceWhenDestroyed)
{
    SimDevice& device = attachBootloader(backend, {});
    {
        HidDevice hid(backend);
        ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    }
    // The device's link is closed when hid leaves its scope, with no close() called.
    EXPECT_FALSE(device.linkOpen());
}

// A transport whose reads come back empty after a fixed time or after their time-out plus a
// delay, as under load; time is virtual.
class PacedBackend final : public HidBackend {
public:
    struct Pace {
        const char* name;
        int earlyMs; // > 0: every read returns empty after this long
        int lateMs;  // every read that runs to its time-out returns this much later
    };
    explicit PacedBackend(Pace pace) : m_pace(pace) {}

    std::vector<HidDeviceInfo> enumerate(std::uint16_t, std::uint16_t) override
    {
        return {HidDeviceInfo{"paced", VENDOR_ID, PRODUCT_ID, {}, {}}};
    }
    std::unique_ptr<HidConnection> open(const std::string&, std::string&) override
    {
        return std::make_unique<Connection>(*this);
    }
    Clock& clock() override { return m_clock; }
    unsigned reads = 0;

private:
    class Connection final : public HidConnection {
    public:
        explicit Connection(PacedBackend& owner) : m_owner(owner) {}
        int write(const std::uint8_t*, std::size_t length) override
        {
            return static_cast<int>(length);
        }
        int read(std::uint8_t*, std::size_t, int timeoutMs) override
        {
            ++m_owner.reads;
            const Pace& pace = m_owner.m_pace;
            // The time one read takes, in ms. With earlyMs 7 and a 300 ms time-out it takes 7;
            // with earlyMs 0 and lateMs 15 it takes 315; with earlyMs 7 but a 5 ms time-out it
            // takes 5 + lateMs.
            const int tookMs = pace.earlyMs > 0 && pace.earlyMs < timeoutMs
                                   ? pace.earlyMs
                                   : timeoutMs + pace.lateMs;
            // Only the virtual clock moves; the read always returns 0, so no data ever arrives and
            // every call counts in reads.
            m_owner.m_clock.sleepUntilUs(m_owner.m_clock.nowUs() + std::int64_t{tookMs} * 1000);
            return 0;
        }
        std::string error() const override { return {}; }

    private:
        PacedBackend& m_owner;
    };

    Pace m_pace;
    VirtualClock m_clock;
};

class ReadBound : public ::testing::TestWithParam<PacedBackend::Pace> {};

TEST_P(ReadBound, EndsWithinItsBoundPlusOneSlice)
{
    PacedBackend backend(GetParam());
    HidDevice hid(backend);
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    std::uint8_t report[REPORT_SIZE];
    const std::int64_t before = backend.clock().nowUs();
    EXPECT_EQ(hid.readReport(report, REPORT_SIZE, nullptr, 300), 0);
    const std::int64_t took = backend.clock().nowUs() - before;
    // The allowed overrun is one call's worst extra time: for early_and_late (7, 15) took must lie
    // between 300000 and 315000 µs.
    const int slice = std::max(GetParam().earlyMs, GetParam().lateMs);
    EXPECT_GE(took, 300000);
    EXPECT_LE(took, (300 + slice) * 1000);
    // The time-out message names the bound that was asked for.
    EXPECT_NE(hid.lastError().find("300 ms"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transports, ReadBound,
                         ::testing::Values(PacedBackend::Pace{"exact", 0, 0},
                                           PacedBackend::Pace{"early_every_7ms", 7, 0},
                                           PacedBackend::Pace{"early_every_1ms", 1, 0},
                                           PacedBackend::Pace{"late_by_15ms", 0, 15},
                                           PacedBackend::Pace{"early_and_late", 7, 15}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReadBoundCalls, OneTransportCallCoversTheWholeWait)
{
    PacedBackend backend({"exact", 0, 0});
    HidDevice hid(backend);
    ASSERT_EQ(hid.open(VENDOR_ID, PRODUCT_ID), 1);
    std::uint8_t report[REPORT_SIZE];
    // With a transport that waits exactly its time-out, reads == 1 shows that the 30 s wait is
    // handed down in one call rather than in short polls.
    EXPECT_EQ(hid.readReport(report, REPORT_SIZE, nullptr, 30000), 0);
    EXPECT_EQ(backend.reads, 1u);
}

// Which bootloader an update may go to: one attached, or the one an id names by its path or
// serial number; never a guess among several.
struct ChoiceCase {
    const char* name;
    // Serial i goes to the device at path "sim:i".
    std::vector<const char*> serials; // one attached bootloader each, listed as sim:0, sim:1, ...
    const char* id;
    DeviceChoice::Kind kind;
};
class DeviceChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoiceTable, NeverGuessesAmongSeveral)
{
    const ChoiceCase& c = GetParam();
    std::vector<HidDeviceInfo> attached;
    for (std::size_t i = 0; i < c.serials.size(); ++i)
        attached.push_back({"sim:" + std::to_string(i), VENDOR_ID, PRODUCT_ID, "", c.serials[i]});
    const DeviceChoice choice = chooseDevice(attached, c.id);
    // The chosen kind is checked, and every attached device is still listed, whatever the kind.
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.attached.size(), attached.size());
}

using Kind = DeviceChoice::Kind;
// Cases of note: a serial two devices share stays Several, empty serials tell nothing apart, and a
// path matches only with the same letter case ("SIM:0" finds nothing).
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceChoiceTable,
    ::testing::Values(ChoiceCase{"nothing_attached", {}, "", Kind::NoneAttached},
                      ChoiceCase{"one_attached", {"A"}, "", Kind::One},
                      ChoiceCase{"two_none_named", {"A", "B"}, "", Kind::Several},
                      ChoiceCase{"named_by_path", {"A", "B"}, "sim:1", Kind::One},
                      ChoiceCase{"named_by_serial", {"A", "B", "C"}, "C", Kind::One},
                      ChoiceCase{"a_serial_they_share", {"A", "A"}, "A", Kind::Several},
                      ChoiceCase{"two_without_serials", {"", ""}, "", Kind::Several},
                      ChoiceCase{"named_but_absent", {"A", "B"}, "sim:7", Kind::NoMatch},
                      ChoiceCase{"named_and_the_only_one_is_another", {"A"}, "B", Kind::NoMatch},
                      ChoiceCase{"named_with_nothing_attached", {}, "A", Kind::NoMatch},
                      ChoiceCase{"a_path_differing_in_case", {"A"}, "SIM:0", Kind::NoMatch}),
    [](const auto& row) { return std::string(row.param.name); });

// The chosen device alone is listed, so every command of an update opens that one.
TEST_F(HidDeviceTest, AChosenDeviceIsTheOnlyOneAnOpenFinds)
{
    attachBootloader(backend, {});
    SimDevice& second = attachBootloader(backend, {});
    // The wrapper lists only the device the id names, so the open below reaches the second
    // bootloader, sim:1.
    ChosenDeviceBackend chosen(backend, "1");
    HidDevice device(chosen);
    ASSERT_EQ(device.open(VENDOR_ID, PRODUCT_ID), 1);
    EXPECT_EQ(device.openedInfo().path, "sim:1");
    EXPECT_TRUE(second.linkOpen());
    ChosenDeviceBackend none(backend, "sim:5");
    HidDevice absent(none);
    EXPECT_EQ(absent.open(VENDOR_ID, PRODUCT_ID), 0);
    // An id that names no attached device leaves open with nothing to find, so the failure is
    // NotFound.
    EXPECT_EQ(absent.lastFailure(), HidDevice::Failure::NotFound);
}

} // namespace
} // namespace quarvo
