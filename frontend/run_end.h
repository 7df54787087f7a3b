// How an update run ended, as one typed value that UpdateRun computes once: what kind of end it
// was, what the device holds, the failure with its context, and the signal that stopped it. The
// exit status, the JSON outcome, the history's outcome and every sentence are tables over it; no
// consumer decides anything from the text of its context.
#pragma once

#include "hid/hid_device.h"
#include "protocol/device_state.h"
#include "protocol/update_step.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvo {

// What went wrong, whatever else ended the run. The device's own failures say more in
// DeviceState::failure.
enum class FailureCode {
    None,
    FileMissing,      // an update file could not be opened or read, or never settled
    FileRefused,      // an update file is empty, too large or fails its checksum
    OptionRefused,    // the front end refused to go on after the files were loaded (a trace path)
    FilesChanged,     // an update file changed after it was read; everything was written
    GuardBusy,        // another updater holds the single-instance guard
    GuardHeldByOther, // a process that is no updater holds the guard's lock
    GuardUnavailable, // the guard could not be taken, so another updater cannot be ruled out
    DeviceNeverCame,  // the device was waited for and never came
    SeveralDevices,   // several bootloaders are attached and none was chosen; nothing was sent
    ChosenDeviceMissing, // the device chosen (by path or serial number) is not attached
    Device,              // the device or the link failed (DeviceState::failure says how)
    OutOfMemory,
    Internal, // a fault of ours threw on the worker, or its thread could not be started
};

struct RunFailure {
    FailureCode code = FailureCode::None;
    // The technical account, with its context ("database at 0x640000: data report 37 of 68:
    // ..."), for the command line, the trace and the history; never read back to decide.
    std::string context = {};
};

// How the run ended, one kind each, in the order they are weighed: a refusal before the run
// began, the files, a stop, then what failed.
enum class EndKind {
    Success,
    FileMissing,
    FileRefused,
    OptionRefused,
    FilesChanged,
    GuardBusy,
    GuardHeldByOther,
    GuardUnavailable,
    DeviceNeverCame,
    SeveralDevices,       // several bootloaders attached, none chosen: nothing was sent to any
    ChosenDeviceMissing,  // the device chosen is not among those attached: nothing was sent
    StoppedBeforeSending, // a request to stop ended it before any report went out
    StoppedDuringUpdate,  // a request to stop ended it after the device was reached
    DeviceFailure,
    OutOfMemory,
    Internal,
};
inline constexpr std::size_t END_KIND_COUNT = 16;

struct RunEnd {
    EndKind kind = EndKind::Success;
    // What the device holds now and how its last command failed: before any report went out
    // (device.reached), a failed run left the device as it was.
    DeviceState device = {};
    RunFailure failure = {};
    // The signal (or forced stop) that ended the run; 0 when none did.
    int stoppedBy = 0;
    // The last step the job entered; none when it never reached the device's steps.
    std::optional<UpdateStep> step;
    // How the last failed open ended (NotFound or Refused), for advice on fixing access.
    HidDevice::OpenState openFailure = HidDevice::OpenState::Closed;
    // The bootloaders attached when the device was chosen, for an end that did not go to one
    // (SeveralDevices, ChosenDeviceMissing): the user chooses among them.
    std::vector<HidDeviceInfo> attached = {};
    // The last status text the job showed.
    std::string lastStatus = {};

    bool succeeded() const { return kind == EndKind::Success; }
};

// The kind of end from what failed, the stop and whether the device was reached. A stop counts
// for every end but a success, a completed update whose files changed, and a run that never
// began (a refusal, the guard): those did not end because of it.
EndKind endKindOf(FailureCode failure, int stoppedBy, bool reached);
// Whether a stop counts for an end with this failure (see endKindOf).
bool stopCounts(FailureCode failure);

// The failure's account, followed by the bootloaders to choose from when no one device was chosen
// ("...: /dev/hidraw0 (Quarvo, serial 1), /dev/hidraw1 (...)"), control characters escaped: the
// detail the history and the JSON end keep.
std::string endDetail(const RunEnd& end);

// "success", "missing file", "device failed", ...: the outcome in the JSON end and the history.
const char* endKindName(EndKind kind);
// The kind a name stands for, also the names records kept before kinds were split carry; none
// for a name that is not one of ours.
std::optional<EndKind> endKindFromName(std::string_view name);

} // namespace quarvo
