// The update run under every front end: how stop requests are weighed, and what the run
// publishes of a job (its events in order, its end) whoever renders it.
#include "job_fixture.h"

#include "frontend/stop_policy.h"
#include "frontend/update_run.h"
#include "job/flash_job.h"
#include "protocol/texts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>
#if !defined(_WIN32)
#include "held_lock.h"
#endif

namespace quarvo {
namespace {

// ---- the stop policy ----

struct Arrival {
    int signal;
    std::int64_t atMs;
    StopPolicy::Verdict verdict;
};
struct PolicyCase {
    const char* name;
    std::optional<std::int64_t> atRiskFromMs; // none: never at risk
    std::vector<Arrival> arrivals;
};

class StopPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(StopPolicyTest, WeighsEachRequestByWhatItIsAndWhetherTheDeviceIsAtRisk)
{
    StopPolicy policy;
    if (const auto from = GetParam().atRiskFromMs)
        policy.setAtRisk(true, *from);
    int stopped = 0;
    for (const Arrival& arrival : GetParam().arrivals) {
        EXPECT_EQ(policy.weigh({arrival.signal, arrival.atMs}), arrival.verdict)
            << signalName(arrival.signal) << " at " << arrival.atMs << " ms";
        if (arrival.verdict == StopPolicy::Verdict::Stop && stopped == 0)
            stopped = arrival.signal;
    }
    EXPECT_EQ(policy.stoppedBy(), stopped);
}

using V = StopPolicy::Verdict;
constexpr int INT = 2;
constexpr int TERM = 15;
#if !defined(_WIN32)
constexpr int HUP = 1;
#endif

const PolicyCase POLICY_CASES[] = {
    {"NothingAtRiskAnInterruptStops", std::nullopt, {{INT, 0, V::Stop}}},
    {"AtRiskAnInterruptAsksFirst", 0, {{INT, 10, V::AskConfirmation}}},
    {"ASecondInterruptWithinFiveSecondsStops",
     0,
     {{INT, 1000, V::AskConfirmation}, {INT, 6000, V::Stop}}},
    // Measured in milliseconds, not whole seconds: 5.5 s is too late, whatever the phase.
    {"ASecondInterruptAfterFiveAndAHalfSecondsOnlyAsksAgain",
     0,
     {{INT, 1900, V::AskConfirmation},
      {INT, 7400, V::AskConfirmation},
      {INT, 12401, V::AskConfirmation}}},
    {"TerminateStopsAtOnce", 0, {{TERM, 10, V::Stop}}},
    // A request that came before the device was put at risk is weighed as it was then.
    {"AnInterruptFromBeforeTheFirstReportStops", 500, {{INT, 499, V::Stop}}},
    {"AnInterruptAsTheFirstReportGoesOutAsks", 500, {{INT, 500, V::AskConfirmation}}},
    {"AStopStands", 0, {{TERM, 10, V::Stop}, {INT, 20, V::Stop}}},
#if !defined(_WIN32)
    {"AtRiskAHangupIsRiddenOut", 0, {{HUP, 10, V::Ignored}, {HUP, 20, V::Ignored}}},
    {"NothingAtRiskAHangupStops", std::nullopt, {{HUP, 10, V::Stop}}},
    {"QuitUserSignalsAndAlarmStopAtOnce", 0, {{SIGQUIT, 10, V::Stop}}},
    {"UserSignalOne", 0, {{SIGUSR1, 10, V::Stop}}},
    {"UserSignalTwo", 0, {{SIGUSR2, 10, V::Stop}}},
    {"Alarm", 0, {{SIGALRM, 10, V::Stop}}},
#endif
};
INSTANTIATE_TEST_SUITE_P(Table, StopPolicyTest, ::testing::ValuesIn(POLICY_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the run ----

// Stop requests a test posts, taken by the run like a process's signals.
class PostedStops final : public StopSource {
public:
    std::vector<StopRequest> take() override
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_pending, {});
    }
    void post(int signal) override { postAt(signal, monotonicMs()); }
    void postAt(int signal, std::int64_t atMs)
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back({signal, atMs});
    }

private:
    std::mutex m_mutex;
    std::vector<StopRequest> m_pending;
};

// However loaded the machine, a run of these tests ends well within this.
constexpr auto RUN_END_BOUND = std::chrono::seconds(60);

class UpdateRunTest : public JobFixture, public ::testing::Test {
protected:
    void writeSamples() const
    {
        writeFile(CODE_FILE, pattern(3000, 1));
        writeFile(DATABASE_FILE, pattern(1000, 2));
    }
    // Runs a job to its end, taking the events as a front end would and showing each to `seen`.
    // A run that has not ended after RUN_END_BOUND fails the test and is stopped.
    RunEnd runToEnd(UpdateRun& run, JobRequest request = {},
                    const std::function<void(const RunEvent&)>& seen = {})
    {
        request.directory = dir;
        request.holdSystem = false;
        request.loadHooks = settledLoadHooks();
        run.start(std::move(request));
        const auto deadline = std::chrono::steady_clock::now() + RUN_END_BOUND;
        while (std::chrono::steady_clock::now() < deadline) {
            bool ended = false;
            for (RunEvent& event : run.takeEvents()) {
                events.push_back(event);
                if (seen)
                    seen(event);
                if (event.kind == RunEvent::Kind::Message)
                    run.answerBox();
                ended = ended || event.kind == RunEvent::Kind::Ended;
            }
            if (ended)
                return run.snapshot().end.value();
            run.waitForChange(100);
        }
        ADD_FAILURE() << "the run has not ended after " << RUN_END_BOUND.count() << " s";
        run.forceStop(terminateSignal());
        return run.snapshot().end.value_or(RunEnd{});
    }
    std::vector<RunEvent::Kind> kinds() const
    {
        std::vector<RunEvent::Kind> all;
        for (const RunEvent& event : events)
            all.push_back(event.kind);
        return all;
    }

    // The texts of the warnings the run published.
    // The end is told before the record is kept: what the run says of its record comes after
    // the end, once the worker is done.
    void takeRecordEvents(UpdateRun& run)
    {
        ASSERT_TRUE(run.waitForWorker(RECORD_KEEP_WAIT_MS));
        for (RunEvent& event : run.takeEvents())
            events.push_back(std::move(event));
    }
    std::string warnings() const
    {
        std::string all;
        for (const RunEvent& event : events)
            if (event.kind == RunEvent::Kind::Warning)
                all += event.text + "\n";
        return all;
    }

    PostedStops stops;
    std::vector<RunEvent> events;
};

TEST_F(UpdateRunTest, PublishesTheJobsStepsAndTextsInOrderAndItsEnd)
{
    attach();
    writeSamples();
    UpdateRun run({backend, nullptr, nullptr, &stops});
    const RunEnd end = runToEnd(run);
    EXPECT_EQ(end.kind, EndKind::Success);
    EXPECT_EQ(end.stoppedBy, 0);
    EXPECT_EQ(end.lastStatus, text::UPDATE_OK);
    EXPECT_EQ(end.step, UpdateStep::Restart);
    std::vector<UpdateStep> steps;
    std::vector<std::string> statuses;
    for (const RunEvent& event : events) {
        if (event.kind == RunEvent::Kind::Step)
            steps.push_back(event.step.step);
        if (event.kind == RunEvent::Kind::Status)
            statuses.push_back(event.text);
    }
    EXPECT_EQ(steps, (std::vector<UpdateStep>{UpdateStep::CodeErase, UpdateStep::CodeWrite,
                                              UpdateStep::ImageHeader, UpdateStep::DatabaseErase,
                                              UpdateStep::DatabaseWrite, UpdateStep::Restart}));
    EXPECT_EQ(statuses.front(), text::ERASING);
    EXPECT_EQ(statuses.back(), text::UPDATE_OK);
    EXPECT_EQ(kinds().back(), RunEvent::Kind::Ended);
    const RunSnapshot snapshot = run.snapshot();
    EXPECT_EQ(snapshot.phase, RunPhase::Ended);
    EXPECT_EQ(snapshot.overall, 1.0);
}

// The one bootloader found when none was named is the job's alone: another one attached a second
// into the job is listed first from then on, and a command that opened the first match would
// write to it.
TEST_F(UpdateRunTest, ABootloaderAttachedDuringTheJobIsNeverOpened)
{
    // A millisecond per report on the device's clock: the job lasts for seconds of it.
    SimTiming timing;
    timing.reportUs = 1000;
    const std::vector<AttachedDevice> devices =
        attachBootloaders(backend, {parseScenario("late:1").value(), {}}, timing);
    SimDevice& late = *devices[0].device;
    SimDevice& found = *devices[1].device;
    // About three seconds of the device's clock for the code alone.
    writeFile(CODE_FILE, pattern(200000, 1));
    writeFile(DATABASE_FILE, pattern(1000, 2));
    UpdateRun run({backend, nullptr, nullptr, &stops});
    const RunEnd end = runToEnd(run);
    ASSERT_TRUE(late.present()) << "the job ended before the second bootloader was attached";
    EXPECT_EQ(end.kind, EndKind::Success);
    EXPECT_TRUE(found.restarted());
    EXPECT_EQ(late.linksOpened(), 0u);
    EXPECT_TRUE(late.commands().empty());
}

TEST_F(UpdateRunTest, AStopThatCameBeforeTheFirstReportSendsNothing)
{
    SimDevice& device = attach();
    writeSamples();
    UpdateRun run({backend, nullptr, nullptr, &stops});
    stops.postAt(terminateSignal(), monotonicMs() - 1000);
    const RunEnd end = runToEnd(run);
    EXPECT_EQ(end.stoppedBy, terminateSignal());
    EXPECT_FALSE(end.device.reached);
    EXPECT_TRUE(device.traffic().empty());
}

TEST_F(UpdateRunTest, AnInterruptWhileTheDeviceIsWrittenIsToldAndTheJobGoesOn)
{
    attach();
    writeSamples();
    // The first report's check finds the interrupt: the device is at risk by then.
    struct AtFirstLook final : StopSource {
        std::vector<StopRequest> take() override
        {
            if (std::exchange(looked, true))
                return {};
            return {StopRequest{interruptSignal(), monotonicMs() + 1000}};
        }
        void post(int) override {}
        bool looked = false;
    } interrupt;
    UpdateRun run({backend, nullptr, nullptr, &interrupt});
    const RunEnd end = runToEnd(run);
    EXPECT_EQ(end.kind, EndKind::Success);
    EXPECT_EQ(end.stoppedBy, 0);
    const auto all = kinds();
    EXPECT_EQ(std::count(all.begin(), all.end(), RunEvent::Kind::ConfirmationAsked), 1);
}

TEST_F(UpdateRunTest, AForcedStopAnswersTheBoxTheWorkerWaitsForAndEndsTheJob)
{
    attach();
    writeFile(CODE_FILE, pattern(3000, 1)); // no database: the job's box says so
    RunSetup setup{backend, nullptr, nullptr, &stops};
    setup.boxesWait = true;
    UpdateRun run(setup);
    JobRequest request;
    request.directory = dir;
    run.start(request);
    // The worker waits for its box, which nobody answers.
    while (run.pendingBoxesAndEnds() == 0)
        run.waitForChange(100);
    EXPECT_TRUE(run.running());
    EXPECT_TRUE(run.forceStop(terminateSignal()));
    EXPECT_FALSE(run.running());
    const RunEnd end = run.snapshot().end.value();
    EXPECT_EQ(end.kind, EndKind::StoppedBeforeSending);
    EXPECT_EQ(end.stoppedBy, terminateSignal());
    EXPECT_FALSE(end.device.reached);
}

TEST_F(UpdateRunTest, AWaitForTheDeviceEndsAtAStopWithNothingSent)
{
    writeSamples(); // and no device, ever
    UpdateRun run({backend, nullptr, nullptr, &stops});
    stops.post(terminateSignal());
    JobRequest request;
    request.waitUs = 60 * 1000000;
    const RunEnd end = runToEnd(run, request);
    EXPECT_EQ(end.stoppedBy, terminateSignal());
    EXPECT_NE(end.kind, EndKind::DeviceNeverCame);
    EXPECT_FALSE(end.device.reached);
    EXPECT_FALSE(end.step);
}

// ---- the files in a run's record ----

// Each file's size is recorded only where the loading learnt it: a file that is missing, or that
// the loading never came to or never sized, is no file of 0 bytes; the record says how far the
// loading came with each. An empty file is recorded as such.
struct RecordedFilesCase {
    const char* name;
    std::optional<std::size_t> codeSize; // none: code_data.bin is not there
    std::optional<std::size_t> databaseSize;
    HistoryRecord::File code; // name, size and state as recorded; the SHA-256 is there when read
    HistoryRecord::File database;
};

class RecordedFiles : public UpdateRunTest,
                      public ::testing::WithParamInterface<RecordedFilesCase> {};

TEST_P(RecordedFiles, HaveASizeOnlyWhereItWasLearnt)
{
    const RecordedFilesCase& c = GetParam();
    attach();
    if (c.codeSize)
        writeFile(CODE_FILE, pattern(*c.codeSize, 1));
    if (c.databaseSize)
        writeFile(DATABASE_FILE, pattern(*c.databaseSize, 2));
    const History history(dir / "state" / "history.jsonl");
    RunSetup setup{backend, nullptr, nullptr, &stops};
    setup.history = &history;
    UpdateRun run(setup);
    runToEnd(run);
    takeRecordEvents(run);
    std::string error;
    const auto lines = history.read(error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), 1u);
    const HistoryRecord record = HistoryRecord::fromJson(lines->front()).value();
    ASSERT_EQ(record.files.size(), 2u);
    const std::string readable = record.readable();
    for (std::size_t i = 0; i < 2; ++i) {
        const HistoryRecord::File& want = i == 0 ? c.code : c.database;
        const HistoryRecord::File& got = record.files[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.size, want.size) << got.name;
        EXPECT_EQ(got.state, want.state) << got.name;
        EXPECT_EQ(got.sha256.empty(), want.state != "read") << got.name;
        const std::string line =
            want.name + ": " +
            (want.size ? std::to_string(*want.size) + " bytes" : std::string("(size unknown)")) +
            ", " + (want.state == "read" ? std::string("SHA-256 ") : want.state);
        EXPECT_NE(readable.find(line), std::string::npos) << line << "\n" << readable;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordedFiles,
    ::testing::Values(RecordedFilesCase{"CodeMissing",
                                        std::nullopt,
                                        1000,
                                        {CODE_FILE, std::nullopt, "", "could not be opened"},
                                        {DATABASE_FILE, std::nullopt, "", "not read"}},
                      RecordedFilesCase{"DatabaseMissing",
                                        3000,
                                        std::nullopt,
                                        {CODE_FILE, std::nullopt, "", "not opened"},
                                        {DATABASE_FILE, std::nullopt, "", "could not be opened"}},
                      RecordedFilesCase{"DatabaseEmpty",
                                        3000,
                                        0,
                                        {CODE_FILE, 3000, "", "not read"},
                                        {DATABASE_FILE, 0, "", "not read"}},
                      RecordedFilesCase{"BothRead",
                                        3000,
                                        1000,
                                        {CODE_FILE, 3000, "", "read"},
                                        {DATABASE_FILE, 1000, "", "read"}}),
    [](const auto& row) { return std::string(row.param.name); });

#if !defined(_WIN32)
// ---- the record of a run, its file locked by another program ----

// A wait for the record's lock far longer than any case may take: a run that ends well before it
// had its wait ended by the stop.
constexpr std::int64_t LONG_LOCK_WAIT_MS = 30000;
// However loaded the machine, a run whose record is not waited for ends well within this.
constexpr auto GENEROUS_BOUND = std::chrono::seconds(10);

// After 更新成功! the record's file stays locked: the run still ends, soon, with its success, and
// a warning says that the record was not kept and why.
TEST_F(UpdateRunTest, ARecordWhoseFileStaysLockedIsSkippedAndTheRunEnds)
{
    attach();
    writeSamples();
    const History history(dir / "state" / "history.jsonl");
    HeldLock held(history.file());
    RunSetup setup{backend, nullptr, nullptr, &stops};
    setup.history = &history;
    UpdateRun run(setup);
    const auto began = std::chrono::steady_clock::now();
    const RunEnd end = runToEnd(run);
    EXPECT_LT(std::chrono::steady_clock::now() - began, GENEROUS_BOUND);
    EXPECT_EQ(end.kind, EndKind::Success);
    EXPECT_EQ(end.stoppedBy, 0);
    takeRecordEvents(run);
    const std::string said = warnings();
    EXPECT_NE(said.find("record could not be kept"), std::string::npos) << said;
    EXPECT_NE(said.find("stayed locked by another program for 2 s"), std::string::npos) << said;
    // The end did not wait for the history: it came before the record was given up.
    const auto all = kinds();
    const auto ended = std::find(all.begin(), all.end(), RunEvent::Kind::Ended);
    EXPECT_NE(std::find(ended, all.end(), RunEvent::Kind::Warning), all.end());
    std::string error;
    const auto records = history.read(error);
    ASSERT_TRUE(records) << error;
    EXPECT_TRUE(records->empty());
}

// A stop that comes while the record waits for another program's lock ends the wait at once,
// whatever the signal: the job has ended, nothing is at risk, so an interrupt asks nothing. After
// a success the end stays a success; after a failure a stop that came before the end was weighed
// is the end's, and the record says so too.
struct StopWhileRecordWaitsCase {
    const char* name;
    bool database;        // car_data.bin is there
    int (*signal)();      // what comes
    RunEvent::Kind after; // ... once the run has published this
    const char* text;     // ... with this text (any, when empty)
    EndKind kind;
    bool endStopped; // the end names the signal
};

class StopWhileRecordWaits : public UpdateRunTest,
                             public ::testing::WithParamInterface<StopWhileRecordWaitsCase> {};

TEST_P(StopWhileRecordWaits, EndsTheWaitAtOnce)
{
    const StopWhileRecordWaitsCase& c = GetParam();
    attach();
    writeFile(CODE_FILE, pattern(3000, 1));
    if (c.database)
        writeFile(DATABASE_FILE, pattern(1000, 2));
    const History history(dir / "state" / "history.jsonl", HISTORY_MAX_BYTES, LONG_LOCK_WAIT_MS);
    HeldLock held(history.file());
    RunSetup setup{backend, nullptr, nullptr, &stops};
    setup.history = &history;
    // The missing file's box holds the worker until it is answered, so the stop is there before
    // the run weighs its end.
    setup.boxesWait = true;
    UpdateRun run(setup);
    // Nothing the job does after its last text looks at the stop requests: the first look is the
    // run's own, after the job.
    const auto stopOnCue = [&](const RunEvent& event) {
        if (event.kind == c.after && (!*c.text || event.text == c.text))
            stops.post(c.signal());
    };
    const auto began = std::chrono::steady_clock::now();
    const RunEnd end = runToEnd(run, {}, stopOnCue);
    takeRecordEvents(run);
    EXPECT_LT(std::chrono::steady_clock::now() - began, GENEROUS_BOUND);
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.stoppedBy, c.endStopped ? c.signal() : 0);
    const std::string said = warnings();
    EXPECT_NE(said.find("record could not be kept: stopped while another program held the file"),
              std::string::npos)
        << said;
    const auto all = kinds();
    EXPECT_EQ(std::count(all.begin(), all.end(), RunEvent::Kind::ConfirmationAsked), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopWhileRecordWaits,
    ::testing::Values(
        StopWhileRecordWaitsCase{"TerminateAfterSuccess", true, terminateSignal,
                                 RunEvent::Kind::Status, text::UPDATE_OK, EndKind::Success, false},
        StopWhileRecordWaitsCase{"InterruptAfterSuccess", true, interruptSignal,
                                 RunEvent::Kind::Status, text::UPDATE_OK, EndKind::Success, false},
        StopWhileRecordWaitsCase{"TerminateAfterAMissingFile", false, terminateSignal,
                                 RunEvent::Kind::Message, "", EndKind::StoppedBeforeSending, true}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

} // namespace
} // namespace quarvo
