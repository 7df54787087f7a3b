// quarvo-flash --json: each line is valid JSON whatever its texts hold (bytes that are not UTF-8
// as U+FFFD), its times keep their milliseconds however long the run, and its counts are
// integers, exact however large.
#include "cli/json_view.h"

#include "sim/virtual_clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace quarvo {
namespace {

constexpr std::int64_t SECOND_US = 1000000;

RunEvent statusEvent(std::string text)
{
    RunEvent event;
    event.kind = RunEvent::Kind::Status;
    event.text = std::move(text);
    return event;
}

RunSnapshot at(std::int64_t nowUs)
{
    RunSnapshot snapshot;
    snapshot.nowUs = nowUs;
    return snapshot;
}

// The code being written, with the bytes and rate given.
RunSnapshot writing(std::uint64_t done, std::uint64_t total, double bytesPerSecond)
{
    RunSnapshot snapshot = at(SECOND_US);
    snapshot.phase = RunPhase::Flashing;
    snapshot.step = StepInfo{UpdateStep::CodeWrite};
    snapshot.bytesDone = done;
    snapshot.bytesTotal = total;
    snapshot.bytesPerSecond = bytesPerSecond;
    return snapshot;
}

struct JsonLineCase {
    const char* name;
    void (*show)(JsonView& view); // the run as the view is told it; its last line is looked at
    const char* written;          // a member of that line, as it is written there
};

class JsonViewLine : public ::testing::TestWithParam<JsonLineCase> {};

TEST_P(JsonViewLine, IsValidJsonWithTheMemberWrittenExactly)
{
    std::ostringstream out;
    VirtualClock clock;
    JsonView view(out, clock);
    GetParam().show(view);
    const std::string shown = out.str();
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.back(), '\n');
    const std::size_t start = shown.rfind('\n', shown.size() - 2);
    const std::string line = shown.substr(start == std::string::npos ? 0 : start + 1);
    // The library reads strictly: text that is not UTF-8, or not whole JSON, throws.
    EXPECT_TRUE(Json::accept(line)) << line;
    EXPECT_NE(line.find(GetParam().written), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonViewLine,
    ::testing::Values(
        JsonLineCase{"TimeAfterAThousandSeconds",
                     [](JsonView& view) {
                         view.event(statusEvent("first"), at(5 * SECOND_US));
                         view.event(statusEvent("later"), at(5 * SECOND_US + 1234567000));
                     },
                     "\"t\":1234.567,"},
        JsonLineCase{"TimeAfterADay",
                     [](JsonView& view) {
                         view.event(statusEvent("first"), at(0));
                         view.event(statusEvent("later"), at(86400001000));
                     },
                     "\"t\":86400.001,"},
        JsonLineCase{"BytesPastWhatADoubleHolds",
                     [](JsonView& view) {
                         view.tick(
                             writing((std::uint64_t{1} << 53) + 1, std::uint64_t{1} << 54, 0));
                     },
                     "\"bytesDone\":9007199254740993,"},
        JsonLineCase{"BytesAtTheEndOfTheirType",
                     [](JsonView& view) {
                         view.tick(writing(0, std::numeric_limits<std::uint64_t>::max(), 0));
                     },
                     "\"bytesTotal\":18446744073709551615,"},
        JsonLineCase{"RateAsAWholeNumber", [](JsonView& view) { view.tick(writing(1, 2, 1234.6)); },
                     "\"bytesPerSecond\":1235,"},
        JsonLineCase{"FolderInBig5",
                     [](JsonView& view) {
                         RunEvent event;
                         event.kind = RunEvent::Kind::Message;
                         event.text = "Can't find car_data.bin";
                         event.detail = "/home/driver/\xB4\xFA/car_data.bin: absent";
                         view.event(event, at(0));
                     },
                     "\"detail\":\"/home/driver/\uFFFD\uFFFD/car_data.bin: absent\""},
        JsonLineCase{"ChineseAsItIs",
                     [](JsonView& view) { view.event(statusEvent("更新成功!"), at(0)); },
                     "\"text\":\"更新成功!\""},
        JsonLineCase{"ControlCharactersEscaped",
                     [](JsonView& view) { view.event(statusEvent("a\x1b[2J\tb\n"), at(0)); },
                     "\"text\":\"a\\u001b[2J\\tb\\n\""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quarvo
