// The update history: records written and read back whole, a line torn by a power cut skipped
// and appended after correctly, the file kept within its bound, another program's lock waited for
// only so long, and the JSON it is made of: valid whatever the texts hold, read back strictly,
// and every line skipped told with where it breaks off.
#include "frontend/history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <limits>
#include <optional>
#include <thread>
#if !defined(_WIN32)
#include "held_lock.h"

#include <sys/stat.h>
#endif

namespace quarvo {
namespace {

// The process's time zone set to `zone` (a POSIX TZ text) while it lives, then given back.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* before = std::getenv("TZ"))
            m_before = before;
        set(zone);
    }
    ~TimeZone() { set(m_before ? m_before->c_str() : nullptr); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    static void set(const char* zone)
    {
#if defined(_WIN32)
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    std::optional<std::string> m_before;
};

class HistoryTest : public ::testing::Test {
protected:
    HistoryTest()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(::testing::TempDir()) /
              (std::string("quarvo_history_") + info->name());
        std::filesystem::remove_all(dir);
    }
    ~HistoryTest() override { std::filesystem::remove_all(dir); }

    static HistoryRecord record(int number)
    {
        HistoryRecord r;
        r.time = "2026-12-11T08:00:" + std::to_string(10 + number) + "Z";
        r.frontEnd = "quarvo-flash";
        r.version = "1.2.3";
        r.simulated = number % 2 == 0;
        r.folder = "/home/driver/更新檔";
        r.files = {{"code_data.bin", 300000, std::string(64, 'a')},
                   {"car_data.bin", 1000, std::string(64, 'b')}};
        r.checked = "SHA256SUMS";
        r.devicePath = "/dev/hidraw" + std::to_string(number);
        r.deviceProduct = "Bootloader \"Q\"";
        r.steps = {"code erase", "code write"};
        r.device.reached = true;
        r.device[DeviceRegion::Program] = RegionState::PartlyWritten;
        r.device.failure = FailureKind::LinkLost;
        r.outcome = "device failed";
        r.stoppedBy = "SIGTERM";
        r.detail = "code at 0xA000: data report 37 of 68: write failed:\tgone";
        r.sentence = "連線中斷，設備目前沒有可用的程式：請重新接上設備，再按「更新」。";
        r.durationMs = 1234 + number;
        return r;
    }
    std::vector<HistoryRecord> readBack(const History& history,
                                        std::vector<SkippedLine>* skipped = nullptr)
    {
        std::string error;
        const auto lines = history.read(error, skipped);
        EXPECT_TRUE(lines) << error;
        std::vector<HistoryRecord> records;
        for (const Json& line : lines.value_or(std::vector<Json>{}))
            records.push_back(HistoryRecord::fromJson(line).value());
        return records;
    }

    std::filesystem::path dir;
};

TEST_F(HistoryTest, ARecordIsReadBackAsItWasWritten)
{
    const History history(dir / "quarvo" / "history.jsonl");
    std::string error;
    ASSERT_TRUE(history.append(record(1), error)) << error;
    const auto records = readBack(history);
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord& got = records[0];
    const HistoryRecord want = record(1);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.files.at(0).size, 300000u);
    EXPECT_EQ(got.files.at(1).sha256, want.files[1].sha256);
    EXPECT_EQ(got.deviceProduct, want.deviceProduct);
    EXPECT_EQ(got.steps, want.steps);
    EXPECT_EQ(got.device[DeviceRegion::Program], RegionState::PartlyWritten);
    EXPECT_EQ(got.device.failure, FailureKind::LinkLost);
    EXPECT_EQ(got.detail, want.detail);
    EXPECT_EQ(got.sentence, want.sentence);
    EXPECT_EQ(got.stoppedBy, "SIGTERM");
    EXPECT_EQ(got.durationMs, want.durationMs);
    // One line per record, whatever its texts hold.
    std::ifstream in(history.file());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
#if !defined(_WIN32)
    // The user's own: nobody else reads what was flashed where.
    const auto perms = std::filesystem::status(history.file()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
#endif
}

TEST_F(HistoryTest, ALineTornByAPowerCutIsSkippedAndTheNextRecordStandsOnItsOwn)
{
    const History history(dir / "history.jsonl");
    std::string error;
    ASSERT_TRUE(history.append(record(1), error)) << error;
    ASSERT_TRUE(history.append(record(2), error)) << error;
    // The third record's line was cut in the middle when the power went.
    const std::string third = jsonLine(record(3).toJson());
    std::ofstream(history.file(), std::ios::app) << third.substr(0, third.size() / 2);
    auto records = readBack(history);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back().time, record(2).time);

    ASSERT_TRUE(history.append(record(4), error)) << error;
    records = readBack(history);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.back().time, record(4).time);
}

TEST_F(HistoryTest, TheFileKeepsItsNewestRecordsWithinItsBound)
{
    const std::uintmax_t bound = 8 * jsonLine(record(0).toJson()).size();
    const History history(dir / "history.jsonl", bound);
    std::string error;
    for (int number = 0; number < 40; ++number)
        ASSERT_TRUE(history.append(record(number), error)) << error;
    EXPECT_LE(std::filesystem::file_size(history.file()), bound);
    const auto records = readBack(history);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.back().devicePath, "/dev/hidraw39"); // the newest stays
    EXPECT_NE(records.front().devicePath, "/dev/hidraw0"); // the oldest went
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].durationMs, records[i].durationMs); // in order, none lost
    EXPECT_EQ(records.back().durationMs.value() - records.front().durationMs.value(),
              static_cast<std::int64_t>(records.size()) - 1);
}

TEST_F(HistoryTest, ReadableTextTellsWhatSupportNeeds)
{
    // The time as the user's clock read it (Taipei's, here), and the sentence the update ended on.
    const TimeZone taipei("CST-8");
    const std::string text = record(1).readable();
    EXPECT_EQ(text.rfind("2026-12-11 16:00:11 +08:00  quarvo-flash 1.2.3", 0), 0u) << text;
    for (const char* part :
         {"quarvo-flash 1.2.3",
          "shown: 連線中斷，設備目前沒有可用的程式：請重新接上設備，再按「更新」。\n",
          "outcome: device failed (stopped by SIGTERM)", "after 1.2 s", "/home/driver/更新檔",
          "code_data.bin: 300000 bytes, SHA-256 aaaa", "files: SHA256SUMS", "/dev/hidraw1",
          "steps: code erase, code write", "program partly written", "restart not sent",
          "last failure: link lost", "data report 37 of 68"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

struct LocalTimeCase {
    const char* name;
    const char* zone; // POSIX TZ: the offset is west of UTC, "CST-8" is 8 hours east
    const char* utc;
    std::optional<std::string> local;
};

class LocalTime : public ::testing::TestWithParam<LocalTimeCase> {};

TEST_P(LocalTime, IsTheUsersClockWithItsOffset)
{
    const LocalTimeCase& c = GetParam();
    const TimeZone zone(c.zone);
    EXPECT_EQ(localTimeText(c.utc), c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalTime,
    ::testing::Values(
        LocalTimeCase{"Taipei", "CST-8", "2026-12-13T01:42:05Z", "2026-12-13 09:42:05 +08:00"},
        LocalTimeCase{"PastMidnight", "CST-8", "2026-12-31T16:30:00Z",
                      "2027-01-01 00:30:00 +08:00"},
        LocalTimeCase{"HalfHourWest", "NST+3:30", "2026-12-11T08:00:11Z",
                      "2026-12-11 04:30:11 -03:30"},
        LocalTimeCase{"Utc", "UTC0", "2026-12-11T08:00:11Z", "2026-12-11 08:00:11 +00:00"},
        LocalTimeCase{"NoZoneLetter", "CST-8", "2026-12-11T08:00:11", std::nullopt},
        LocalTimeCase{"SomethingAfter", "CST-8", "2026-12-11T08:00:11Zx", std::nullopt},
        LocalTimeCase{"NoMonth13", "CST-8", "2026-13-11T08:00:11Z", std::nullopt},
        LocalTimeCase{"HandEdited", "CST-8", "t", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// A record kept before it held the sentence it ended on, or with a time edited by hand, reads
// without them: the time as it stands.
TEST_F(HistoryTest, ARecordWithoutASentenceOrAReadableTimeReadsAsItStands)
{
    HistoryRecord old = record(1);
    old.time = "yesterday";
    Json json = old.toJson();
    json.erase("sentence");
    const std::optional<HistoryRecord> back = HistoryRecord::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sentence.empty());
    const std::string text = back->readable();
    EXPECT_EQ(text.rfind("yesterday  quarvo-flash", 0), 0u) << text;
    EXPECT_EQ(text.find("shown:"), std::string::npos) << text;
}

// A record kept before files said how far the update came with them reads as it did.
TEST_F(HistoryTest, ARecordFromBeforeFilesHadAStateReadsAsBefore)
{
    HistoryRecord old = record(1);
    old.files[1].size.reset();
    old.files[1].sha256.clear();
    std::string line = jsonLine(old.toJson());
    const std::string state = ",\"state\":\"\"";
    for (std::size_t at = line.find(state); at != std::string::npos; at = line.find(state))
        line.erase(at, state.size());
    ASSERT_EQ(line.find("state"), std::string::npos) << line;
    const std::optional<HistoryRecord> back = HistoryRecord::fromJson(Json::parse(line));
    ASSERT_TRUE(back) << line;
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[0].size, 300000u);
    const std::string text = back->readable();
    EXPECT_NE(text.find("car_data.bin: (size unknown), SHA-256 (not read)\n"), std::string::npos)
        << text;
}

TEST_F(HistoryTest, AnAbsentFileHasNoRecords)
{
    const History history(dir / "none" / "history.jsonl");
    EXPECT_TRUE(readBack(history).empty());
}

// Updates that end at once while the file is at its bound: whichever of them trims the file, the
// record of every one of them is there afterwards.
TEST_F(HistoryTest, WritersAppendingAtOnceAtTheBoundLoseNoRecord)
{
    constexpr std::uintmax_t BOUND = 64 * 1024;
    constexpr std::size_t WRITERS = 16;
    constexpr int ROUNDS = 6;
    // The writers wait for one another's lock as long as it takes on a loaded machine: what is
    // looked at here is whether a record is lost, not how soon the lock is given.
    constexpr std::int64_t LOCK_WAIT_MS = 120000;
    const History history(dir / "history.jsonl", BOUND, LOCK_WAIT_MS);
    const std::string filler = jsonLine(record(0).toJson()) + "\n";
    std::filesystem::create_directories(dir);
    for (int round = 0; round < ROUNDS; ++round) {
        {
            std::ofstream out(history.file(), std::ios::trunc | std::ios::binary);
            for (std::uintmax_t size = filler.size(); size <= BOUND; size += filler.size())
                out << filler;
        }
        std::latch start(static_cast<std::ptrdiff_t>(WRITERS));
        std::vector<std::string> errors(WRITERS);
        std::vector<char> kept(WRITERS, 0);
        const auto pathOf = [round](std::size_t writer) {
            return "/dev/round" + std::to_string(round) + "/writer" + std::to_string(writer);
        };
        {
            std::vector<std::jthread> writers;
            for (std::size_t writer = 0; writer < WRITERS; ++writer)
                writers.emplace_back([&, writer] {
                    HistoryRecord r = record(static_cast<int>(writer));
                    r.devicePath = pathOf(writer);
                    start.arrive_and_wait();
                    kept[writer] = history.append(r, errors[writer]);
                });
        }
        std::vector<std::string> paths;
        for (const HistoryRecord& r : readBack(history))
            paths.push_back(r.devicePath);
        for (std::size_t writer = 0; writer < WRITERS; ++writer) {
            EXPECT_TRUE(kept[writer]) << errors[writer];
            EXPECT_NE(std::find(paths.begin(), paths.end(), pathOf(writer)), paths.end())
                << "round " << round << ": the record of " << pathOf(writer) << " is lost";
        }
        EXPECT_LE(std::filesystem::file_size(history.file()), BOUND);
    }
}

// A history far past its bound (written by hand, or by something else) is read from its newest
// part only; the line that part begins inside is not taken for a record, even where what is left
// of it reads as one, nor told as skipped. A line skipped in that part is told by its number
// there, and where the part's first whole line begins in the file.
TEST_F(HistoryTest, AnOversizedFileIsReadFromItsNewestPartOnly)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "history.jsonl";
    constexpr int NEWEST = 6;
    constexpr int BROKEN_AFTER = 3; // records before the broken line
    std::string tail;
    for (int number = 0; number < NEWEST; ++number) {
        if (number == BROKEN_AFTER)
            tail += "{\"time\":\"t\",\"outcome\":01}\n";
        tail += jsonLine(record(number).toJson()) + "\n";
    }
    // The line the read begins inside: garbage, then what would be a record on its own. Its
    // length makes the part that is read begin exactly at that record.
    HistoryRecord fragment = record(99);
    fragment.devicePath = "/dev/fragment";
    std::string fragmentLine;
    for (;; fragment.detail += "x") {
        fragmentLine = jsonLine(fragment.toJson()) + "\n";
        if ((fragmentLine.size() + tail.size()) % 4 == 0)
            break;
    }
    const std::uintmax_t bound = (fragmentLine.size() + tail.size()) / 4;
    {
        std::ofstream out(file, std::ios::binary);
        for (int number = 0; number < 2000; ++number) {
            HistoryRecord old = record(number);
            old.devicePath = "/dev/old";
            out << jsonLine(old.toJson()) << "\n";
        }
        out << "garbage" << fragmentLine << tail;
    }
    const History history(file, bound);
    std::vector<SkippedLine> skipped;
    const auto records = readBack(history, &skipped);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(NEWEST));
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].devicePath, record(static_cast<int>(i)).devicePath);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].line, BROKEN_AFTER + 1u);
    EXPECT_EQ(skipped[0].after, std::filesystem::file_size(file) - tail.size());
    EXPECT_EQ(skipped[0].byte, 24u);
    EXPECT_EQ(skipped[0].sentence().find("line 4 after the file's first " +
                                         std::to_string(skipped[0].after) + " bytes, byte 24: "),
              0u)
        << skipped[0].sentence();
}

#if !defined(_WIN32)
// The history's name given to something other than a file: neither reading nor appending follows
// it, blocks on it or reads it without end; both say what it is.
struct NotAFileCase {
    const char* name;
    void (*make)(const std::filesystem::path& file, const std::filesystem::path& dir);
    const char* said;
};

class HistoryNotAFile : public HistoryTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(HistoryNotAFile, IsRefusedWithWhatItIs)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "history.jsonl";
    GetParam().make(file, dir);
    const History history(file);
    std::string error;
    EXPECT_FALSE(history.read(error));
    EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(history.append(record(1), error));
    EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryNotAFile,
    ::testing::Values(
        NotAFileCase{"LinkToAFile",
                     [](const std::filesystem::path& file, const std::filesystem::path& dir) {
                         std::ofstream(dir / "elsewhere") << "{}\n";
                         std::filesystem::create_symlink(dir / "elsewhere", file);
                     },
                     "symbolic link"},
        NotAFileCase{"LinkToADevice",
                     [](const std::filesystem::path& file, const std::filesystem::path&) {
                         std::filesystem::create_symlink("/dev/zero", file);
                     },
                     "symbolic link"},
        NotAFileCase{"NamedPipe",
                     [](const std::filesystem::path& file, const std::filesystem::path&) {
                         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                     },
                     "not a regular file"},
        NotAFileCase{"Folder",
                     [](const std::filesystem::path& file, const std::filesystem::path&) {
                         std::filesystem::create_directory(file);
                     },
                     "not a regular file"}),
    [](const auto& row) { return std::string(row.param.name); });

// Another program holds the history's lock. The append waits for it only so long, and not at all
// once it is asked to stop; it then says that the record was not kept and why, and never writes
// it without the lock. A lock let go within the wait is waited for, and a stop with the lock free
// keeps the record all the same.
enum class Holder { None, Throughout, LetsGoSoon };
struct HeldLockCase {
    const char* name;
    Holder holder;
    std::int64_t lockWaitMs;
    bool stopRequested;
    const char* said; // in the reason; empty: the record is kept
};

class HistoryHeldLock : public HistoryTest, public ::testing::WithParamInterface<HeldLockCase> {};

// A wait far longer than any case may take: a call that ends well before it was ended by the stop.
constexpr std::int64_t LONG_LOCK_WAIT_MS = 60000;
// However loaded the machine, every case ends well within this.
constexpr auto GENEROUS_BOUND = std::chrono::seconds(10);
// How long the holder that lets go keeps the lock.
constexpr auto HOLD_BRIEFLY = std::chrono::milliseconds(300);

TEST_P(HistoryHeldLock, EndsItsWaitAndSaysSo)
{
    const HeldLockCase& c = GetParam();
    const History history(dir / "quarvo" / "history.jsonl", HISTORY_MAX_BYTES, c.lockWaitMs);
    std::optional<HeldLock> held;
    if (c.holder != Holder::None)
        held.emplace(history.file());
    std::jthread lettingGo;
    if (c.holder == Holder::LetsGoSoon)
        lettingGo = std::jthread([&held] {
            std::this_thread::sleep_for(HOLD_BRIEFLY);
            held->release();
        });
    std::string error;
    const auto began = std::chrono::steady_clock::now();
    const bool kept = history.append(record(1), error, [&c] { return c.stopRequested; });
    EXPECT_LT(std::chrono::steady_clock::now() - began, GENEROUS_BOUND);
    lettingGo = {};
    held.reset();
    const std::string said = c.said;
    EXPECT_EQ(kept, said.empty()) << error;
    EXPECT_EQ(readBack(history).size(), said.empty() ? 1u : 0u);
    if (!said.empty()) {
        EXPECT_NE(error.find("record could not be kept"), std::string::npos) << error;
        EXPECT_NE(error.find(said), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryHeldLock,
    ::testing::Values(
        HeldLockCase{"HeldPastTheWait", Holder::Throughout, HISTORY_LOCK_WAIT_MS, false,
                     "the file stayed locked by another program for 2 s"},
        HeldLockCase{"StoppedWhileHeld", Holder::Throughout, LONG_LOCK_WAIT_MS, true,
                     "stopped while another program held the file locked"},
        HeldLockCase{"LetGoWithinTheWait", Holder::LetsGoSoon, LONG_LOCK_WAIT_MS, false, ""},
        HeldLockCase{"StoppedWithTheLockFree", Holder::None, LONG_LOCK_WAIT_MS, true, ""}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

// Whatever a field holds (a record edited by hand, a device's strings), the readable text shows
// its control characters as escapes: none reaches a terminal or the clipboard raw, and none
// makes a line of its own.
struct HostileFieldCase {
    const char* name;
    void (*put)(HistoryRecord& record, const std::string& text);
    // The record is read back (an outcome that is none of ours makes it unreadable instead).
    bool readBack = true;
};

class HistoryHostileField : public HistoryTest,
                            public ::testing::WithParamInterface<HostileFieldCase> {};

TEST_P(HistoryHostileField, ReadsWithItsControlCharactersEscaped)
{
    using namespace std::string_literals;
    // ESC's clear screen, the C1 CSI as UTF-8 and as a raw byte, NUL, and a line of its own.
    const std::string hostile = "a\x1b[2J\xc2\x9b\x9b\0b\r\n  outcome: success\x7f"s;
    HistoryRecord edited = record(1);
    GetParam().put(edited, hostile);
    // Through its JSON line, as a hand-edited line is read: the raw byte, no UTF-8, is kept there
    // as U+FFFD. The record as it was made shows the raw byte as an escape.
    const std::optional<HistoryRecord> back =
        HistoryRecord::fromJson(Json::parse(jsonLine(edited.toJson())));
    ASSERT_EQ(back.has_value(), GetParam().readBack);
    const std::string clean = record(1).readable();
    std::vector<std::pair<std::string, const char*>> shownAs{
        {edited.readable(), "\\x1B[2J\\x9B\\x9B\\x00b"}};
    if (back)
        shownAs.emplace_back(back->readable(), "\\x1B[2J\\x9B\xEF\xBF\xBD\\x00b");
    for (const auto& [text, shown] : shownAs) {
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  std::count(clean.begin(), clean.end(), '\n'))
            << text;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
        }
        // The C1 CSI, as UTF-8 and as a raw byte, only as escapes.
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
        EXPECT_NE(text.find(shown), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryHostileField,
    ::testing::Values(
        HostileFieldCase{"Time",
                         [](HistoryRecord& r, const std::string& value) { r.time = value; }},
        HostileFieldCase{"FrontEnd",
                         [](HistoryRecord& r, const std::string& value) { r.frontEnd = value; }},
        HostileFieldCase{"Version",
                         [](HistoryRecord& r, const std::string& value) { r.version = value; }},
        HostileFieldCase{"Folder",
                         [](HistoryRecord& r, const std::string& value) { r.folder = value; }},
        HostileFieldCase{"FileName", [](HistoryRecord& r,
                                        const std::string& value) { r.files[0].name = value; }},
        HostileFieldCase{"Sha256", [](HistoryRecord& r,
                                      const std::string& value) { r.files[1].sha256 = value; }},
        HostileFieldCase{"FileState",
                         [](HistoryRecord& r, const std::string& value) {
                             r.files[1].sha256.clear();
                             r.files[1].state = value;
                         }},
        HostileFieldCase{"Checked",
                         [](HistoryRecord& r, const std::string& value) { r.checked = value; }},
        HostileFieldCase{"DevicePath",
                         [](HistoryRecord& r, const std::string& value) { r.devicePath = value; }},
        HostileFieldCase{
            "Product", [](HistoryRecord& r, const std::string& value) { r.deviceProduct = value; }},
        HostileFieldCase{
            "Serial", [](HistoryRecord& r, const std::string& value) { r.deviceSerial = value; }},
        HostileFieldCase{"Step",
                         [](HistoryRecord& r, const std::string& value) { r.steps[1] = value; }},
        HostileFieldCase{"Outcome",
                         [](HistoryRecord& r, const std::string& value) { r.outcome = value; },
                         false},
        HostileFieldCase{"StoppedBy",
                         [](HistoryRecord& r, const std::string& value) { r.stoppedBy = value; }},
        HostileFieldCase{"Detail",
                         [](HistoryRecord& r, const std::string& value) { r.detail = value; }}),
    [](const auto& row) { return std::string(row.param.name); });

// Numbers no update could have recorded (a line edited by hand) read as unknown: never cast into
// a value they do not fit, never shown as a made-up figure.
struct OutOfRangeCase {
    const char* name;
    const char* member; // "durationMs", or "size" of the first file
    const char* number;
};

class HistoryOutOfRange : public HistoryTest,
                          public ::testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(HistoryOutOfRange, ReadsAsUnknown)
{
    const OutOfRangeCase& c = GetParam();
    std::string line = jsonLine(record(1).toJson());
    const bool duration = std::string(c.member) == "durationMs";
    const std::string from =
        duration ? std::string("\"durationMs\":1235") : std::string("\"size\":300000");
    const std::size_t at = line.find(from);
    ASSERT_NE(at, std::string::npos) << line;
    line.replace(at, from.size(), "\"" + std::string(c.member) + "\":" + c.number);
    const std::optional<HistoryRecord> back = HistoryRecord::fromJson(Json::parse(line));
    ASSERT_TRUE(back);
    const std::string text = back->readable();
    if (duration) {
        EXPECT_NE(text.find("after (time unknown)"), std::string::npos) << text;
        EXPECT_TRUE(back->toJson().at("durationMs").is_null());
    } else {
        EXPECT_NE(text.find("code_data.bin: (size unknown)"), std::string::npos) << text;
        EXPECT_TRUE(back->toJson().at("files").at(0).at("size").is_null());
    }
    EXPECT_EQ(text.find("922337"), std::string::npos) << text;
    EXPECT_EQ(text.find("184467"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryOutOfRange,
                         ::testing::Values(OutOfRangeCase{"HugeDuration", "durationMs", "1e308"},
                                           OutOfRangeCase{"DurationPastInt64", "durationMs",
                                                          "9223372036854775808"},
                                           OutOfRangeCase{"NegativeDuration", "durationMs", "-5"},
                                           OutOfRangeCase{"DurationAsText", "durationMs", "\"5\""},
                                           OutOfRangeCase{"NegativeSize", "size", "-5"},
                                           OutOfRangeCase{"SizePastUint64", "size", "1e20"},
                                           OutOfRangeCase{"FractionalSize", "size", "2.5"},
                                           OutOfRangeCase{"SizeAsNull", "size", "null"}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- texts and numbers as JSON holds them ----

// A text that is not UTF-8 (a folder named in Big5, on a system set to another encoding) is kept
// with U+FFFD in place of its bytes: the record's line is valid JSON, and read back.
TEST_F(HistoryTest, ATextThatIsNoUtf8KeepsTheLineValidJson)
{
    const History history(dir / "history.jsonl");
    HistoryRecord big5 = record(1);
    big5.folder = "/home/driver/\xB4\xFA";
    big5.detail = "/home/driver/\xB4\xFA/code_data.bin: Permission denied";
    std::string error;
    ASSERT_TRUE(history.append(big5, error)) << error;
    std::ifstream in(history.file(), std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(Json::accept(line)) << line;
    const std::vector<HistoryRecord> records = readBack(history);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].folder, "/home/driver/\uFFFD\uFFFD");
    EXPECT_EQ(records[0].detail, "/home/driver/\uFFFD\uFFFD/code_data.bin: Permission denied");
}

// Every count is written as an integer, exactly, however large.
TEST_F(HistoryTest, CountsAreWrittenExactly)
{
    HistoryRecord large = record(1);
    large.files[0].size = std::numeric_limits<std::uint64_t>::max();
    large.files[1].size = (std::uint64_t{1} << 53) + 1;
    large.durationMs = std::numeric_limits<std::int64_t>::max();
    const std::string line = jsonLine(large.toJson());
    for (const char* written : {"\"size\":18446744073709551615", "\"size\":9007199254740993",
                                "\"durationMs\":9223372036854775807"})
        EXPECT_NE(line.find(written), std::string::npos) << written << "\n" << line;
    const std::optional<HistoryRecord> back = HistoryRecord::fromJson(Json::parse(line));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files[0].size, large.files[0].size);
    EXPECT_EQ(back->files[1].size, large.files[1].size);
    EXPECT_EQ(back->durationMs, large.durationMs);
}

// Texts as a line may hold them: escapes read as the characters they stand for (a pair of
// surrogates as one character of four bytes), and the bytes that no UTF-8 holds, which earlier
// versions kept as they came, as U+FFFD.
struct LineTextCase {
    const char* name;
    const char* inLine; // the folder's value as written in the line
    std::string folder; // as read
};

class HistoryLineText : public HistoryTest, public ::testing::WithParamInterface<LineTextCase> {};

TEST_P(HistoryLineText, ReadsAsUtf8)
{
    std::filesystem::create_directories(dir);
    const History history(dir / "history.jsonl");
    std::ofstream(history.file(), std::ios::binary)
        << "{\"time\":\"2026-12-11T08:00:12Z\",\"outcome\":\"success\",\"folder\":\""
        << GetParam().inLine << "\"}\n";
    std::vector<SkippedLine> skipped;
    const std::vector<HistoryRecord> records = readBack(history, &skipped);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(skipped.empty()) << skipped[0].sentence();
    EXPECT_EQ(records[0].folder, GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryLineText,
    ::testing::Values(LineTextCase{"SurrogatePair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
                      LineTextCase{"EscapedCharacters", "\\u66f4\\u65b0\\u6a94", "更新檔"},
                      LineTextCase{"EscapedControls", "a\\tb\\u001b\\u0000c",
                                   std::string("a\tb\x1b\0c", 6)},
                      LineTextCase{"Big5FromAnEarlierVersion", "/home/driver/\xB4\xFA",
                                   "/home/driver/\uFFFD\uFFFD"}),
    [](const auto& row) { return std::string(row.param.name); });

// A whole line that holds no record is skipped, between records that are read, and told with
// its number and, where its JSON breaks off, the byte: what JSON does not allow is refused.
struct UnreadableLineCase {
    const char* name;
    std::string line;
    std::optional<std::size_t> byte;
    const char* reason; // part of the reason given
};

class HistoryUnreadableLine : public HistoryTest,
                              public ::testing::WithParamInterface<UnreadableLineCase> {};

TEST_P(HistoryUnreadableLine, IsSkippedAndToldWithWhereItBreaksOff)
{
    const UnreadableLineCase& c = GetParam();
    std::filesystem::create_directories(dir);
    const History history(dir / "history.jsonl");
    std::ofstream(history.file(), std::ios::binary) << jsonLine(record(1).toJson()) << "\n"
                                                    << c.line << "\n"
                                                    << jsonLine(record(2).toJson()) << "\n";
    std::vector<SkippedLine> skipped;
    const std::vector<HistoryRecord> records = readBack(history, &skipped);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].time, record(1).time);
    EXPECT_EQ(records[1].time, record(2).time);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].line, 2u);
    EXPECT_EQ(skipped[0].after, 0u);
    EXPECT_EQ(skipped[0].byte, c.byte);
    EXPECT_NE(skipped[0].reason.find(c.reason), std::string::npos) << skipped[0].reason;
    const std::string where =
        c.byte ? "line 2, byte " + std::to_string(*c.byte) + ": " : std::string("line 2: ");
    EXPECT_EQ(skipped[0].sentence(), where + skipped[0].reason);
}

// A record's line in all but what `rest` breaks.
std::string recordWith(const std::string& rest)
{
    return "{\"time\":\"t\",\"outcome\":\"success\"," + rest;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryUnreadableLine,
    ::testing::Values(
        UnreadableLineCase{"LeadingZero", recordWith("\"durationMs\":01}"), 47,
                           "unexpected number literal"},
        UnreadableLineCase{"PlusSign", recordWith("\"durationMs\":+1}"), 46, "invalid literal"},
        UnreadableLineCase{"BareFraction", recordWith("\"durationMs\":.5}"), 46, "invalid literal"},
        UnreadableLineCase{"LoneSurrogate", recordWith("\"folder\":\"\\ud83d\"}"), 49, "surrogate"},
        UnreadableLineCase{"RawTab", recordWith("\"folder\":\"a\tb\"}"), 44, "control character"},
        UnreadableLineCase{"TornByAPowerCut", "{\"time\":\"t\",\"outcome\":\"succ", 28,
                           "missing closing quote"},
        UnreadableLineCase{"TwoValues", "{\"time\":\"t\",\"outcome\":\"success\"} {}", 34,
                           "expected end of input"},
        UnreadableLineCase{"NumberPastADouble", recordWith("\"durationMs\":1e500}"), std::nullopt,
                           "number overflow"},
        UnreadableLineCase{"NestedPastAnyRecord",
                           recordWith("\"x\":") + std::string(40, '[') + std::string(40, ']') + "}",
                           std::nullopt, "nested more than 32 deep"},
        UnreadableLineCase{"NoRecord", "{\"event\":\"end\",\"t\":1.5}", std::nullopt,
                           "not an update's record"},
        UnreadableLineCase{"NoObject", "[1,2]", std::nullopt, "not an update's record"},
        // A name that is none of ours is no kind at all, never the first one of its enum.
        UnreadableLineCase{"UnknownOutcome", "{\"time\":\"t\",\"outcome\":\"exploded\"}",
                           std::nullopt, "unknown outcome: \"exploded\""},
        UnreadableLineCase{"UnknownRegionState",
                           recordWith("\"deviceState\":{\"reached\":true,\"program\":\"melted\","
                                      "\"header\":\"untouched\",\"database\":\"untouched\","
                                      "\"failure\":\"none\"}}"),
                           std::nullopt, "unknown state of the program: \"melted\""},
        UnreadableLineCase{"UnknownFailure",
                           recordWith("\"deviceState\":{\"reached\":true,\"program\":\"written\","
                                      "\"header\":\"written\",\"database\":\"written\","
                                      "\"failure\":\"gremlins\"}}"),
                           std::nullopt, "unknown failure: \"gremlins\""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quarvo
