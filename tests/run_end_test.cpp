// One table over every kind of end: what each consumer makes of it (the exit status, the outcome
// that the JSON end and the history carry, the windows' sentence, which the command line ends
// with too, and the command line's technical line), and how the run weighs what failed, a stop and
// whether the device was reached into the kind.
#include "cli/cli_app.h"
#include "frontend/journey.h"
#include "frontend/run_end.h"
#include "frontend/window_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarvo {
namespace {

using R = RegionState;

// One row of the table: what a run hands to its end (failure code, the signal that stopped it,
// whether the device was reached, how far each region got, whether the restart went out, how the
// device side failed), then what each consumer must make of it.
struct EndCase {
    const char* name;
    FailureCode failure;
    // The number of the signal that stopped the run, 0 when none; a run whose kind is a stop exits
    // with 128 plus it, so SIGTERM's 15 gives 143.
    int stoppedBy;
    bool reached;
    R program; // and its header, written alike
    R database;
    bool restartSent;
    // Only meaningful with FailureCode::Device, where it and the region states pick the sentence:
    // LinkLost with nothing reached reads as nothing taken, with the program partly written as no
    // program, with everything written but no restart as not restarted.
    FailureKind deviceFailure;
    EndKind kind;
    int exitStatus;
    const char* outcome;
    std::string sentence;
    std::string reason; // the command line's line after the program's name
};

// Google Test finds this printer by argument-dependent lookup, so a failing row is shown by its
// name rather than as raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// Builds the RunEnd a run would hold from one row, but computes its kind with endKindOf instead of
// copying the row's, so each row's expected kind checks how the failure code, the stop and the
// reach are weighed together.
RunEnd endOf(const EndCase& c)
{
    RunEnd end;
    // A context only when something failed: the success row expects an empty reason, and the
    // failing rows expect "the context" back as their technical line.
    end.failure = {c.failure, c.failure == FailureCode::None ? "" : "the context"};
    end.stoppedBy = c.stoppedBy;
    end.device.reached = c.reached;
    end.device[DeviceRegion::Program] = c.program;
    // The header takes the program's state, so one field of the row serves both regions.
    end.device[DeviceRegion::Header] = c.program;
    end.device[DeviceRegion::Database] = c.database;
    end.device.restartSent = c.restartSent;
    end.device.failure = c.deviceFailure;
    // The rows show the weighing: FilesChanged under SIGTERM with the device reached stays
    // FilesChanged, while Internal or FileRefused under SIGTERM with nothing reached becomes
    // StoppedBeforeSending.
    end.kind = endKindOf(end.failure.code, end.stoppedBy, end.device.reached);
    return end;
}

class RunEndTable : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEndTable, GivesEachConsumerItsOneAnswer)
{
    const EndCase& c = GetParam();
    const RunEnd end = endOf(c);
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(exitStatusOf(end), c.exitStatus);
    // The outcome name is the string the JSON end and the history carry, so it must match the row
    // exactly.
    EXPECT_STREQ(endKindName(end.kind), c.outcome);
    // What the history keeps reads back as the same kind.
    EXPECT_EQ(endKindFromName(c.outcome), c.kind);
    // The window's line carries a tone as well as the text; only the Success kind is given the
    // success tone, every other kind the failure tone.
    const JourneyLine line = endLine(end);
    EXPECT_EQ(line.text, c.sentence);
    EXPECT_EQ(line.tone, c.kind == EndKind::Success ? JourneyTone::Success : JourneyTone::Failure);
    // For most rows this is the failure's context; a stop with no failure has no context, so the
    // line names the signal instead, as the WaitStopped row's "stopped by SIGINT before the update
    // began".
    EXPECT_EQ(endReason(end), c.reason);
}

// A stop during the update reads as this prefix followed by the sentence the same device state
// would give without a stop, as StoppedInTheCode's prefix plus END_NO_PROGRAM.
const std::string STOPPED = windowtext::END_STOPPED_PREFIX;
// SIGINT and SIGTERM by their usual numbers, kept as plain ints because stoppedBy is an int; the
// stopped rows expect 130 and 143.
constexpr int INT = 2;
constexpr int TERM = 15;
using F = FailureCode;
using D = FailureKind;
using K = EndKind;

// Exit status 0 for success, 2 for input refused before anything was tried (missing or refused
// file, refused option, several devices, chosen device missing), 128 plus the signal for a stop, 1
// for the rest; the last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, RunEndTable,
    ::testing::Values(
        EndCase{"Success", F::None, 0, true, R::Written, R::Written, true, D::None, K::Success, 0,
                "success", windowtext::END_SUCCESS, ""},
        EndCase{"FileMissing", F::FileMissing, 0, false, R::Untouched, R::Untouched, false, D::None,
                K::FileMissing, 2, "missing file", windowtext::END_FILES_REFUSED, "the context"},
        EndCase{"FileRefused", F::FileRefused, 0, false, R::Untouched, R::Untouched, false, D::None,
                K::FileRefused, 2, "input refused", windowtext::END_FILES_REFUSED, "the context"},
        EndCase{"TracePathRefused", F::OptionRefused, 0, false, R::Untouched, R::Untouched, false,
                D::None, K::OptionRefused, 2, "refused", windowtext::END_OPTION_REFUSED,
                "the context"},
        // A stop after everything went through does not make it a stop.
        EndCase{"FilesChanged", F::FilesChanged, TERM, true, R::Written, R::Written, true, D::None,
                K::FilesChanged, 1, "files changed", windowtext::END_FILES_CHANGED, "the context"},
        EndCase{"GuardBusy", F::GuardBusy, 0, false, R::Untouched, R::Untouched, false, D::None,
                K::GuardBusy, 1, "another updater is running", windowtext::END_GUARD_BUSY,
                "the context"},
        EndCase{"GuardHeldByOther", F::GuardHeldByOther, 0, false, R::Untouched, R::Untouched,
                false, D::None, K::GuardHeldByOther, 1, "guard held by another program",
                windowtext::END_GUARD_UNAVAILABLE, "the context"},
        EndCase{"GuardUnavailable", F::GuardUnavailable, 0, false, R::Untouched, R::Untouched,
                false, D::None, K::GuardUnavailable, 1, "guard unavailable",
                windowtext::END_GUARD_UNAVAILABLE, "the context"},
        EndCase{"DeviceNeverCame", F::DeviceNeverCame, 0, false, R::Untouched, R::Untouched, false,
                D::None, K::DeviceNeverCame, 1, "device never came", windowtext::END_NOT_REACHED,
                "the context"},
        // Several bootloaders and none chosen, or the one chosen missing: refused before anything
        // was sent, as input that cannot be used.
        EndCase{"SeveralDevices", F::SeveralDevices, 0, false, R::Untouched, R::Untouched, false,
                D::None, K::SeveralDevices, 2, "several devices attached",
                windowtext::END_SEVERAL_DEVICES, "the context"},
        EndCase{"ChosenDeviceMissing", F::ChosenDeviceMissing, 0, false, R::Untouched, R::Untouched,
                false, D::None, K::ChosenDeviceMissing, 2, "chosen device not found",
                windowtext::END_CHOSEN_DEVICE_MISSING, "the context"},
        EndCase{"StoppedWhileDevicesWereCounted", F::SeveralDevices, INT, false, R::Untouched,
                R::Untouched, false, D::None, K::StoppedBeforeSending, 128 + INT,
                "stopped before anything was sent", windowtext::END_STOPPED_UNCHANGED,
                "the context"},
        // --wait stopped while another updater held the guard: nothing was read or sent.
        EndCase{"WaitStopped", F::None, INT, false, R::Untouched, R::Untouched, false, D::None,
                K::StoppedBeforeSending, 128 + INT, "stopped before anything was sent",
                windowtext::END_STOPPED_UNCHANGED, "stopped by SIGINT before the update began"},
        EndCase{"StoppedWhileTheFilesSettled", F::FileRefused, TERM, false, R::Untouched,
                R::Untouched, false, D::None, K::StoppedBeforeSending, 128 + TERM,
                "stopped before anything was sent", windowtext::END_STOPPED_UNCHANGED,
                "the context"},
        EndCase{"StoppedInTheCode", F::Device, TERM, true, R::PartlyWritten, R::Untouched, false,
                D::Stopped, K::StoppedDuringUpdate, 128 + TERM, "stopped during the update",
                STOPPED + windowtext::END_NO_PROGRAM, "the context"},
        EndCase{"StoppedInTheDatabase", F::Device, INT, true, R::Written, R::PartlyWritten, false,
                D::Stopped, K::StoppedDuringUpdate, 128 + INT, "stopped during the update",
                STOPPED + windowtext::END_DATABASE_INCOMPLETE, "the context"},
        EndCase{"OpenRefused", F::Device, 0, false, R::Untouched, R::Untouched, false,
                D::OpenRefused, K::DeviceFailure, 1, "device failed", windowtext::END_OPEN_REFUSED,
                "the context"},
        EndCase{"FirstReportNotTaken", F::Device, 0, false, R::Untouched, R::Untouched, false,
                D::LinkLost, K::DeviceFailure, 1, "device failed", windowtext::END_NOTHING_TAKEN,
                "the context"},
        EndCase{"CablePulledInTheCode", F::Device, 0, true, R::PartlyWritten, R::Untouched, false,
                D::LinkLost, K::DeviceFailure, 1, "device failed",
                windowtext::END_NO_PROGRAM_LINK_LOST, "the context"},
        EndCase{"CablePulledInTheDatabase", F::Device, 0, true, R::Written, R::PartlyWritten, false,
                D::LinkLost, K::DeviceFailure, 1, "device failed",
                windowtext::END_DATABASE_INCOMPLETE_LINK_LOST, "the context"},
        EndCase{"RestartNotSent", F::Device, 0, true, R::Written, R::Written, false, D::LinkLost,
                K::DeviceFailure, 1, "device failed", windowtext::END_NOT_RESTARTED, "the context"},
        EndCase{"OutOfMemoryBeforeAnything", F::OutOfMemory, 0, false, R::Untouched, R::Untouched,
                false, D::None, K::OutOfMemory, 1, "out of memory",
                windowtext::END_OUT_OF_MEMORY_UNCHANGED, "the context"},
        EndCase{"OutOfMemoryInTheCode", F::OutOfMemory, 0, true, R::PartlyWritten, R::Untouched,
                false, D::None, K::OutOfMemory, 1, "out of memory", windowtext::END_NO_PROGRAM,
                "the context"},
        EndCase{"InternalBeforeAnything", F::Internal, 0, false, R::Untouched, R::Untouched, false,
                D::None, K::Internal, 1, "internal error", windowtext::END_INTERNAL_UNCHANGED,
                "the context"},
        // A stop that came with a fault of ours is the end's: it says so in its status.
        EndCase{"InternalAndAStop", F::Internal, TERM, false, R::Untouched, R::Untouched, false,
                D::None, K::StoppedBeforeSending, 128 + TERM, "stopped before anything was sent",
                windowtext::END_STOPPED_UNCHANGED, "the context"}),
    [](const auto& row) { return std::string(row.param.name); });

// The devices to choose from follow the account, in the detail the JSON end and the history keep.
TEST(RunEndDetail, NamesTheDevicesToChooseFrom)
{
    RunEnd end;
    end.failure = {FailureCode::SeveralDevices, "2 bootloaders are attached"};
    // The second path holds an escape byte and the second device has neither a name nor a serial
    // number, to see how the detail shows each.
    end.attached = {HidDeviceInfo{"/dev/hidraw0", 0x0416, 0xB500, "Quarvo", "A1"},
                    HidDeviceInfo{"/dev/hid\x1braw1", 0x0416, 0xB500, "", ""}};
    // No stop and no device reached, so the kind stays SeveralDevices.
    end.kind = endKindOf(end.failure.code, 0, false);
    // The account's text is followed by every attached device: the escape byte is written as \x1B,
    // and the empty name and serial read as "no name" and "no serial number".
    EXPECT_EQ(endDetail(end), "2 bootloaders are attached: /dev/hidraw0 (Quarvo, serial A1), "
                              "/dev/hid\\x1Braw1 (no name, no serial number)");
    // For this kind the command line's technical line is the whole detail, devices included.
    EXPECT_EQ(endReason(end), endDetail(end));
}

TEST(RunEndNames, AreOnePerKindAndAnUnknownNameIsNoKind)
{
    std::set<std::string> names;
    // The cast assumes the kinds are numbered 0 to END_KIND_COUNT minus 1; each one must read back
    // from its own name.
    for (std::size_t i = 0; i < END_KIND_COUNT; ++i) {
        const auto kind = static_cast<EndKind>(i);
        EXPECT_EQ(endKindFromName(endKindName(kind)), kind);
        names.insert(endKindName(kind));
    }
    // As many distinct names as kinds proves no two kinds share a name, which the history relies
    // on to read an outcome back.
    EXPECT_EQ(names.size(), END_KIND_COUNT);
    // An unknown or empty name gives no kind at all rather than falling back to some default.
    EXPECT_EQ(endKindFromName("device exploded"), std::nullopt);
    EXPECT_EQ(endKindFromName(""), std::nullopt);
}

} // namespace
} // namespace quarvo
