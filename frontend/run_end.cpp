/*
 * Turns a run's failure code, its stop signal and whether the device was reached into one EndKind,
 * and names each kind with a fixed string. endKindOf first asks stopCounts whether a stop
 * overrides the failure, and otherwise maps each failure code to its own kind. endKindName and
 * endKindFromName index and search the same table, so a name round-trips to its kind.
 */
#include "run_end.h"

#include "hid/device_choice.h"
#include "job/flash_job.h"

#include <array>

namespace quarvo {
namespace {

// Indexed by EndKind. Names that records and scripts already carry are kept as they were.
constexpr std::array<const char*, END_KIND_COUNT> END_KIND_NAMES = {
    "success",
    "missing file",
    "input refused",
    "refused",
    "files changed",
    "another updater is running",
    "guard held by another program",
    "guard unavailable",
    "device never came",
    "several devices attached",
    "chosen device not found",
    "stopped before anything was sent",
    "stopped during the update",
    "device failed",
    "out of memory",
    "internal error",
};

} // namespace

bool stopCounts(FailureCode failure)
{
    // The switch has no default case, so any value it does not list falls out to the final return
    // true.
    switch (failure) {
    case FailureCode::OptionRefused:
    case FailureCode::FilesChanged:
    case FailureCode::GuardBusy:
    case FailureCode::GuardHeldByOther:
    case FailureCode::GuardUnavailable:
        return false;
    case FailureCode::None:
    case FailureCode::FileMissing:
    case FailureCode::FileRefused:
    case FailureCode::DeviceNeverCame:
    case FailureCode::SeveralDevices:
    case FailureCode::ChosenDeviceMissing:
    case FailureCode::Device:
    case FailureCode::OutOfMemory:
    case FailureCode::Internal:
        break;
    }
    return true;
}

EndKind endKindOf(FailureCode failure, int stoppedBy, bool reached)
{
    // FailureCode::Device with stoppedBy 15 and reached true gives StoppedDuringUpdate; GuardBusy
    // with the same stop stays GuardBusy, because stopCounts excludes it.
    if (stoppedBy != 0 && stopCounts(failure))
        return reached ? EndKind::StoppedDuringUpdate : EndKind::StoppedBeforeSending;
    switch (failure) {
    case FailureCode::None:
        return EndKind::Success;
    case FailureCode::FileMissing:
        return EndKind::FileMissing;
    case FailureCode::FileRefused:
        return EndKind::FileRefused;
    case FailureCode::OptionRefused:
        return EndKind::OptionRefused;
    case FailureCode::FilesChanged:
        return EndKind::FilesChanged;
    case FailureCode::GuardBusy:
        return EndKind::GuardBusy;
    case FailureCode::GuardHeldByOther:
        return EndKind::GuardHeldByOther;
    case FailureCode::GuardUnavailable:
        return EndKind::GuardUnavailable;
    case FailureCode::DeviceNeverCame:
        return EndKind::DeviceNeverCame;
    case FailureCode::SeveralDevices:
        return EndKind::SeveralDevices;
    case FailureCode::ChosenDeviceMissing:
        return EndKind::ChosenDeviceMissing;
    case FailureCode::Device:
        return EndKind::DeviceFailure;
    case FailureCode::OutOfMemory:
        return EndKind::OutOfMemory;
    case FailureCode::Internal:
        // Internal, and any value not listed, ends as EndKind::Internal.
        break;
    }
    return EndKind::Internal;
}

std::string endDetail(const RunEnd& end)
{
    // A context "no bootloader chosen" with two attached devices gives "no bootloader chosen:
    // <label 1>, <label 2>"; with none attached, the context stands alone.
    std::string detail = end.failure.context;
    for (std::size_t i = 0; i < end.attached.size(); ++i)
        detail.append(i == 0 ? ": " : ", ").append(printable(deviceLabel(end.attached[i])));
    return detail;
}

// Indexes the table by the enumerator's value, so the table's order must follow EndKind's, and
// kind must be one of its END_KIND_COUNT values.
const char* endKindName(EndKind kind) { return END_KIND_NAMES[static_cast<std::size_t>(kind)]; }

std::optional<EndKind> endKindFromName(std::string_view name)
{
    // The match must be exact and case-sensitive; the index converts back to a kind because the
    // table follows EndKind's order.
    for (std::size_t i = 0; i < END_KIND_NAMES.size(); ++i)
        if (name == END_KIND_NAMES[i])
            return static_cast<EndKind>(i);
    return std::nullopt;
}

} // namespace quarvo
