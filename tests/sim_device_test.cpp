/*
 * Exercises the simulated bootloader device and its backend: each test builds a SimDevice on a
 * shared VirtualClock, writes framed command reports or raw data reports to it, and reads back its
 * progress records. The fixture opens the link in make() before any write or read. Tests check
 * that bad commands become violations, how erase and program change the simulated flash, when
 * records reach the host across link closes, and what each injected fault does at its numbered
 * transfer. The last tests cover how scenario names and comma-separated lists are parsed, refused
 * and attached to a backend.
 */
#include "sim/sim_backend.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarvo {
namespace {

// Drives a SimDevice directly, one report at a time, as the host side would.
class SimDeviceTest : public ::testing::Test {
protected:
    // One virtual clock shared by every device the fixture makes, so tests can move simulated time
    // forward with sleepUntilUs instead of waiting.
    VirtualClock clock;

    // The default SimScenario is the healthy one, as the parsing cases show. EXPECT rather than
    // ASSERT lets the device be returned even when openLink fails, with the error text printed.
    std::unique_ptr<SimDevice> make(SimScenario scenario = {}, SimTiming timing = {})
    {
        auto device = std::make_unique<SimDevice>(clock, scenario, timing);
        std::string error;
        EXPECT_TRUE(device->openLink(error)) << error;
        return device;
    }

    // Returns the device's write result: 65 for a full report taken, or the faulted value a
    // scenario injects.
    static int send(SimDevice& device, const Report& report)
    {
        std::string error;
        return device.write(report.data(), report.size(), error);
    }
    static int command(SimDevice& device, std::uint16_t code, std::uint32_t p1, std::uint32_t p2)
    {
        Report report;
        frameCommand(code, p1, p2, report);
        return send(device, report);
    }
    // Byte 0 stays zero as the leading report byte and the other 64 bytes carry `value`, so four
    // such reports fill one 256-byte page.
    static int data(SimDevice& device, std::uint8_t value)
    {
        Report report;
        report.fill(value);
        report[0] = 0;
        return send(device, report);
    }
    // Reads records until "over" or a time-out; returns the progress words seen.
    static std::vector<std::uint32_t> readRecords(SimDevice& device, bool& sawOver,
                                                  int timeoutMs = 1000)
    {
        std::vector<std::uint32_t> words;
        sawOver = false;
        std::uint8_t buffer[REPORT_SIZE];
        std::string error;
        // The loop also ends on a read of 0 or less, a time-out or an error, leaving sawOver
        // false.
        while (device.read(buffer, REPORT_SIZE, timeoutMs, error) > 0) {
            if (std::memcmp(buffer + 1, "over", 4) == 0) {
                sawOver = true;
                break;
            }
            // Each progress record holds its word little-endian just after the leading byte.
            words.push_back(loadLe32(buffer + 1));
        }
        return words;
    }
};

TEST_F(SimDeviceTest, RejectsCommandReportsWithBadSignatureOrChecksum)
{
    auto device = make();
    Report report;
    frameCommand(CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2, report);
    Report badSignature = report;
    // Byte 11 sits in the signature and byte 15 in the checksum, so each copy breaks exactly one
    // check.
    badSignature[11] = 'X';
    Report badChecksum = report;
    badChecksum[15] ^= 1;
    // A rejected command still counts as a full 65-byte write; the rejection shows only in
    // violations(), in the order the reports were sent.
    EXPECT_EQ(send(*device, badSignature), 65);
    EXPECT_EQ(send(*device, badChecksum), 65);
    EXPECT_EQ(command(*device, 0x1234, 0, 0), 65);

    const auto violations = device->violations();
    ASSERT_EQ(violations.size(), 3u);
    EXPECT_NE(violations[0].find("signature"), std::string::npos);
    EXPECT_NE(violations[1].find("checksum"), std::string::npos);
    EXPECT_NE(violations[2].find("unknown command"), std::string::npos);
    EXPECT_FALSE(device->restarted());
}

TEST_F(SimDeviceTest, EraseSetsSectorsToFFAndReportsProgressUntilOver)
{
    auto device = make();
    // Sector 10 at 4096 bytes per sector starts at 0xA000; three sectors end just before 0xD000,
    // so sector 13 stays untouched.
    ASSERT_EQ(command(*device, CMD_ERASE, 10, 3), 65);
    EXPECT_EQ(device->flash(0xA000, 3 * 4096), std::vector<std::uint8_t>(3 * 4096, 0xFF));
    EXPECT_FALSE(device->erased(0xD000));

    bool over = false;
    const auto words = readRecords(*device, over);
    EXPECT_TRUE(over);
    // Percent after each sector, rounded down: 100/3 = 33, 200/3 = 66, 300/3 = 100.
    EXPECT_EQ(words, (std::vector<std::uint32_t>{33, 66, 100}));
}

// One erase request: `records` is how many progress records must come before "over".
struct EraseCountCase {
    const char* name;
    std::uint32_t firstSector;
    std::uint32_t count;
    std::size_t records;
};
class SimEraseCounts : public SimDeviceTest,
                       public ::testing::WithParamInterface<EraseCountCase> {};

// Whatever count a host sends, the device ends its erase with "over" after at most one record per
// percentage step; a count near 2^32 once made the record loop run for ever.
TEST_P(SimEraseCounts, SendOneRecordPerPercentStepThenOver)
{
    const auto& c = GetParam();
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, c.firstSector, c.count), 65);
    bool over = false;
    // With a time-out this long, only "over" or a failed read can end the loop.
    const auto words = readRecords(*device, over, std::numeric_limits<int>::max());
    EXPECT_TRUE(over);
    EXPECT_EQ(words.size(), c.records);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    // Together with the sorted check this requires strictly rising words, so no percentage is
    // reported twice.
    EXPECT_TRUE(std::adjacent_find(words.begin(), words.end()) == words.end());
    if (!words.empty()) {
        EXPECT_EQ(words.back(), 100u);
    }
}

// For 150 sectors the rounded-down percentages run from 0 to 100, giving 101 distinct records. The
// near_2_to_32 case has a first sector plus count that wraps past 2^32, and all_ones the largest
// count, both held to the same 101.
INSTANTIATE_TEST_SUITE_P(
    Counts, SimEraseCounts,
    ::testing::Values(EraseCountCase{"none", 10, 0, 0}, EraseCountCase{"one", 10, 1, 1},
                      EraseCountCase{"three", 10, 3, 3}, EraseCountCase{"hundred", 0, 100, 100},
                      EraseCountCase{"many", 0, 150, 101},
                      EraseCountCase{"near_2_to_32", 0xC5FF5600, 0xFEFFFFFF, 101},
                      EraseCountCase{"all_ones", 0, 0xFFFFFFFF, 101}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimDeviceTest, AnInjectedEmptyPayloadArrivesAsAReportWithoutPayload)
{
    auto device = make();
    // An empty payload still produces one read of one byte, the zero leading byte.
    device->injectInput({});
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    EXPECT_EQ(device->read(buffer, REPORT_SIZE, 0, error), 1);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(SimDeviceTest, ProgrammingAndsIntoCellsAndRecordsWritesToUnerasedCells)
{
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    ASSERT_EQ(command(*device, CMD_PROGRAM, 0, 1), 65);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(data(*device, 0xF0), 65);
    EXPECT_EQ(device->unerasedWriteCount(), 0u);

    // The same page again, unerased: the bits AND together and every cell is recorded.
    ASSERT_EQ(command(*device, CMD_PROGRAM, 0, 1), 65);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(data(*device, 0x3C), 65);
    // Programming ANDs into the cells: 0xF0 & 0x3C = 0x30 in all 256 bytes.
    EXPECT_EQ(device->flash(0, 256), std::vector<std::uint8_t>(256, 0x30));
    EXPECT_EQ(device->unerasedWriteCount(), 256u);
    // The first recorded unerased write is address 0, the start of the page.
    EXPECT_EQ(device->unerasedWrites().front(), 0u);
}

TEST_F(SimDeviceTest, TakesExactlyPagesTimes256BytesOfDataThenCommandsAgain)
{
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, 8, 1), 65);
    // Page 0x80 times 256 is 0x8000, the start of sector 8 erased above; two pages expect 512
    // bytes.
    ASSERT_EQ(command(*device, CMD_PROGRAM, 0x80, 2), 65);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(data(*device, 0x11), 65);
    // Seven reports of 64 bytes give 448 of 512, leaving 64 pending.
    EXPECT_EQ(device->pendingProgramBytes(), 64u);
    // A command packet inside the data stream is data.
    ASSERT_EQ(command(*device, CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2), 65);
    EXPECT_FALSE(device->restarted());
    EXPECT_EQ(device->pendingProgramBytes(), 0u);
    ASSERT_EQ(command(*device, CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2), 65);
    EXPECT_TRUE(device->restarted());
    // Entry 1 is the program command, entry 0 the erase, and it received all 512 bytes.
    EXPECT_EQ(device->commands()[1].dataReceived, 512u);
    EXPECT_TRUE(device->violations().empty());
}

TEST_F(SimDeviceTest, AReportThatIsNotFullSizeIsAViolation)
{
    auto device = make();
    const std::uint8_t shortReport[10] = {};
    std::string error;
    // Ten bytes instead of a full report; the return value is not checked, only the violation.
    device->write(shortReport, sizeof shortReport, error);
    EXPECT_EQ(device->violations().size(), 1u);
}

TEST_F(SimDeviceTest, RecordsProducedWhileNoLinkIsOpenWaitForTheNextOpen)
{
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, 10, 2), 65);
    // Closed before the clock moves, so neither of the two records has fallen due on this link.
    device->closeLink(); // at once: no record is due yet
    // One virtual second lets both records fall due while no link is open; they are kept for the
    // next open.
    clock.sleepUntilUs(clock.nowUs() + 1000000);
    std::string error;
    ASSERT_TRUE(device->openLink(error));
    bool over = false;
    // Two sectors: 100/2 = 50, then 100.
    EXPECT_EQ(readRecords(*device, over), (std::vector<std::uint32_t>{50, 100}));
    EXPECT_TRUE(over);
}

TEST_F(SimDeviceTest, RecordsDueWhileALinkWasOpenAreLostWhenItClosesUnread)
{
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, 8, 1), 65);
    // The next write waits for the busy device, so the erase's records fall due on this link.
    ASSERT_EQ(command(*device, CMD_PROGRAM, 0x80, 1), 65);
    device->closeLink();
    std::string error;
    ASSERT_TRUE(device->openLink(error));
    std::uint8_t buffer[REPORT_SIZE];
    // The program write let the erase's records fall due on the first link; closing it dropped
    // them, so the new link gets a time-out (0).
    EXPECT_EQ(device->read(buffer, REPORT_SIZE, 1000, error), 0);
}

TEST_F(SimDeviceTest, TrafficLogRecordsBothDirectionsWithTheirCounts)
{
    auto device = make();
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    bool over = false;
    readRecords(*device, over);
    const auto traffic = device->traffic();
    // One sector gives one progress record and "over", plus the command written: three entries in
    // the order they crossed the link.
    ASSERT_EQ(traffic.size(), 3u); // the command, one progress record, "over"
    EXPECT_TRUE(traffic[0].out);
    // Byte 0 is the leading report byte, so byte 1 is the first byte framed by frameCommand for
    // CMD_ERASE.
    EXPECT_EQ(traffic[0].bytes[1], 0x71);
    EXPECT_FALSE(traffic[2].out);
    // An incoming full record counts 65 bytes.
    EXPECT_EQ(traffic[2].count, 65);
    EXPECT_EQ(std::memcmp(traffic[2].bytes.data() + 1, "over", 4), 0);
}

struct SplitCase {
    Fault fault;
    int payloadCount;
};
class SimSplitRecords : public SimDeviceTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SimSplitRecords, EachRecordArrivesAsTwoPayloads)
{
    // The count 0 here leaves the split fault no numbered transfer to wait for.
    auto device = make({GetParam().fault, 0});
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    std::vector<int> counts;
    for (int count; (count = device->read(buffer, REPORT_SIZE, 1000, error)) > 0;)
        counts.push_back(count);
    // A one-sector erase sends two records (progress and "over"); each split in two gives four
    // reads, each the payload length plus the leading byte.
    EXPECT_EQ(counts, std::vector<int>(4, GetParam().payloadCount + 1));
}

INSTANTIATE_TEST_SUITE_P(Splits, SimSplitRecords,
                         ::testing::Values(SplitCase{Fault::Split32, 32},
                                           SplitCase{Fault::Split40, 40}));

TEST_F(SimDeviceTest, EndlessEraseNeverSaysOver)
{
    // Endless erase: a read keeps returning full records and never "over", checked here for 500
    // reads.
    auto device = make({Fault::Endless, 0});
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(device->read(buffer, REPORT_SIZE, 1000, error), 65);
        ASSERT_NE(std::memcmp(buffer + 1, "over", 4), 0);
    }
}

TEST_F(SimDeviceTest, SilentDeviceErasesButSendsNothing)
{
    auto device = make({Fault::Silent, 0});
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    // Even a 30-second wait yields no report, though the erase itself is carried out.
    EXPECT_EQ(device->read(buffer, REPORT_SIZE, 30000, error), 0);
    EXPECT_TRUE(device->erased(0));
}

// Faults that strike at one numbered transfer: what the host sees there.
struct TransferFaultCase {
    const char* name;
    SimScenario scenario;
    int expectedWrite3; // result of the third output report
    // Whether the device still reports present() after the third report.
    bool presentAfter;
};
class SimTransferFaults : public SimDeviceTest,
                          public ::testing::WithParamInterface<TransferFaultCase> {};

TEST_P(SimTransferFaults, StrikeAtTheirReport)
{
    const auto& c = GetParam();
    auto device = make(c.scenario);
    // Transfers are counted from this command as 1, so the second data report is transfer 3, where
    // `at` is set.
    EXPECT_EQ(command(*device, CMD_PROGRAM, 0, 1), 65);
    EXPECT_EQ(data(*device, 0xAA), 65);
    // Per case: write-fail and stall give -1, short-write 33 bytes, zero-write 0, and disconnect
    // still takes the report but leaves the device not present.
    EXPECT_EQ(data(*device, 0xAA), c.expectedWrite3);
    EXPECT_EQ(device->present(), c.presentAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimTransferFaults,
    ::testing::Values(TransferFaultCase{"write_fail", {Fault::WriteFail, 3}, -1, true},
                      TransferFaultCase{"short_write", {Fault::ShortWrite, 3}, 33, true},
                      TransferFaultCase{"zero_write", {Fault::ZeroWrite, 3}, 0, true},
                      TransferFaultCase{"stall", {Fault::Stall, 3}, -1, true},
                      TransferFaultCase{"disconnect", {Fault::Disconnect, 3}, 65, false},
                      TransferFaultCase{"healthy", {}, 65, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimDeviceTest, ReadFaultsStrikeAtTheirRead)
{
    auto failing = make({Fault::ReadFail, 2});
    auto empty = make({Fault::EmptyRead, 2});
    // Both devices get the same erase so that their record streams match up to the faulted read.
    for (SimDevice* device : {failing.get(), empty.get()})
        ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    EXPECT_EQ(failing->read(buffer, REPORT_SIZE, 1000, error), 65);
    // The read fault strikes at the second read, after one good record.
    EXPECT_EQ(failing->read(buffer, REPORT_SIZE, 1000, error), -1);
    EXPECT_EQ(empty->read(buffer, REPORT_SIZE, 1000, error), 65);
    // The empty read returns only the leading byte, 1, and does not consume the record that was
    // due.
    EXPECT_EQ(empty->read(buffer, REPORT_SIZE, 1000, error), 1);
    EXPECT_EQ(empty->read(buffer, REPORT_SIZE, 1000, error), 65); // the record is still there
}

TEST_F(SimDeviceTest, StalledDeviceSendsNothingMore)
{
    auto device = make({Fault::Stall, 2});
    ASSERT_EQ(command(*device, CMD_ERASE, 0, 1), 65);
    // Stall at 2: the second write, this restart, fails with -1, and afterwards even a read
    // waiting 1000 ms sees nothing.
    EXPECT_EQ(command(*device, CMD_RESTART, RESTART_PARAM1, RESTART_PARAM2), -1);
    std::uint8_t buffer[REPORT_SIZE];
    std::string error;
    EXPECT_EQ(device->read(buffer, REPORT_SIZE, 1000, error), 0);
}

TEST(SimBackend, ScenariosShapeWhatIsAttached)
{
    VirtualClock clock;
    struct Case {
        SimScenario scenario;
        std::size_t enumerated;
        bool opens;
    };
    // Absent lists nothing and cannot be opened; open-refused lists its device but refuses open;
    // second-device lists two and still opens sim:0.
    for (const Case& c :
         {Case{{}, 1, true}, Case{{Fault::Absent, 0}, 0, false},
          Case{{Fault::OpenRefused, 0}, 1, false}, Case{{Fault::SecondDevice, 0}, 2, true}}) {
        SimBackend backend(clock);
        attachBootloader(backend, c.scenario);
        const auto list = backend.enumerate(0, 0);
        EXPECT_EQ(list.size(), c.enumerated) << c.scenario.name();
        std::string error;
        // A fresh backend per case so that devices from earlier cases do not stay listed.
        EXPECT_EQ(backend.open("sim:0", error) != nullptr, c.opens) << c.scenario.name();
    }
}

struct ParseCase {
    const char* text;
    std::optional<SimScenario> expected;
};
class ScenarioParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ScenarioParsing, ReadsNamesAndCounts)
{
    const auto parsed = parseScenario(GetParam().text);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->fault, GetParam().expected->fault);
        EXPECT_EQ(parsed->at, GetParam().expected->at);
        // A parsed scenario's name() gives back its input text exactly, including any :N.
        EXPECT_EQ(parsed->name(), GetParam().text);
    }
}

// Counted scenarios need a positive :N, so :0, a missing count and a non-number are refused;
// silent takes no count, so silent:3 is refused too.
INSTANTIATE_TEST_SUITE_P(
    Names, ScenarioParsing,
    ::testing::Values(ParseCase{"healthy", SimScenario{}},
                      ParseCase{"write-fail:12", SimScenario{Fault::WriteFail, 12}},
                      ParseCase{"split40", SimScenario{Fault::Split40, 0}},
                      ParseCase{"write-fail", std::nullopt},
                      ParseCase{"write-fail:0", std::nullopt},
                      ParseCase{"write-fail:x", std::nullopt}, ParseCase{"silent:3", std::nullopt},
                      ParseCase{"nonsense", std::nullopt}));

// A list attaches one device per scenario; a single scenario is read as it always was (a replay's
// path may hold commas); a bad place is named with what is wrong with it.
struct ListCase {
    const char* name;
    const char* text;
    ScenarioSet set;
    std::optional<std::vector<Fault>> faults; // none: refused
    const char* complaint;                    // for a refusal
};
class ScenarioListParsing : public ::testing::TestWithParam<ListCase> {};

TEST_P(ScenarioListParsing, ReadsOneDevicePerScenario)
{
    const ListCase& c = GetParam();
    const auto parsed = parseScenarioList(c.text, c.set);
    ASSERT_EQ(parsed.has_value(), c.faults.has_value());
    if (!parsed) {
        EXPECT_NE(scenarioListComplaint(c.text, c.set).find(c.complaint), std::string::npos)
            << scenarioListComplaint(c.text, c.set);
        return;
    }
    std::vector<Fault> faults;
    for (const SimScenario& scenario : *parsed)
        faults.push_back(scenario.fault);
    EXPECT_EQ(faults, *c.faults);
    // Only the model set is checked to rebuild the list text from its parsed scenarios.
    if (c.set == ScenarioSet::DeviceModel) {
        EXPECT_EQ(scenarioListName(*parsed), c.text);
    }
}

constexpr auto MODEL = ScenarioSet::DeviceModel;
constexpr auto ALL = ScenarioSet::WithReplay;
using Faults = std::vector<Fault>;

// Each refusal must mention the device's place as position of total, counting the empty places at
// either end; a replay refuses to share a list and is not offered where only the model runs.
INSTANTIATE_TEST_SUITE_P(
    Forms, ScenarioListParsing,
    ::testing::Values(ListCase{"one", "healthy", MODEL, Faults{Fault::None}, ""},
                      ListCase{"three", "healthy,disconnect:300,healthy", MODEL,
                               Faults{Fault::None, Fault::Disconnect, Fault::None}, ""},
                      ListCase{"counts_in_each", "write-fail:3,late:2", MODEL,
                               Faults{Fault::WriteFail, Fault::Late}, ""},
                      ListCase{"replay_with_a_comma_in_its_path", "replay:/tmp/a,b.trace", ALL,
                               Faults{Fault::Replay}, ""},
                      ListCase{"empty_place", "healthy,,silent", MODEL, std::nullopt,
                               "device 2 of 3: no scenario between the commas"},
                      ListCase{"trailing_comma", "healthy,", MODEL, std::nullopt,
                               "device 2 of 2: no scenario between the commas"},
                      ListCase{"leading_comma", ",healthy", MODEL, std::nullopt,
                               "device 1 of 2: no scenario between the commas"},
                      ListCase{"unknown_in_the_list", "healthy,flaky", MODEL, std::nullopt,
                               "device 2 of 2: unknown scenario 'flaky'"},
                      ListCase{"count_missing_in_the_list", "healthy,write-fail", MODEL,
                               std::nullopt, "device 2 of 2: scenario 'write-fail' needs :N"},
                      ListCase{"replay_in_a_list", "healthy,replay:a.trace,silent", ALL,
                               std::nullopt, "device 2 of 3: a recording plays alone"},
                      ListCase{"replay_where_the_model_alone_runs", "replay:a.trace", MODEL,
                               std::nullopt, "is not offered here"},
                      ListCase{"empty", "", MODEL, std::nullopt, "unknown scenario ''"}),
    [](const auto& row) { return std::string(row.param.name); });

// Each device of a list is one of its own: its own path and serial number (so that --device can
// pick it), its own flash.
TEST(ScenarioList, AttachesOneDeviceEachWithItsOwnPathSerialAndFlash)
{
    VirtualClock clock;
    SimBackend backend(clock);
    const auto attached = attachBootloaders(
        backend, *parseScenarioList("healthy,open-refused,second-device,absent"), {});
    ASSERT_EQ(attached.size(), 4u);
    std::set<std::string> paths;
    std::set<std::string> serials;
    std::set<const SimDevice*> devices;
    for (const AttachedDevice& device : attached) {
        paths.insert(device.info.path);
        serials.insert(device.info.serial);
        devices.insert(device.device);
    }
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(serials.size(), 4u);
    EXPECT_EQ(devices.size(), 4u);
    // The absent one is not listed; second-device lists one more behind its first.
    EXPECT_EQ(backend.enumerate(0, 0).size(), 4u);
    std::string error;
    EXPECT_TRUE(backend.open(attached[0].info.path, error));
    // attached[1] is the open-refused device.
    EXPECT_FALSE(backend.open(attached[1].info.path, error));
}

TEST(ScenarioCatalogue, EveryNameParsesBackToItsFault)
{
    for (const ScenarioInfo& info : scenarioCatalogue()) {
        // Counted scenarios get ":1", the smallest count parsing accepts, since ":0" is refused.
        const std::string text = std::string(info.name) + (info.takesCount ? ":1" : "");
        const auto parsed = parseScenario(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->fault, info.fault);
    }
}

} // namespace
} // namespace quarvo
