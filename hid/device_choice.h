// Which bootloader an update goes to when more than one may be attached. Nothing is ever sent to
// a device picked by guesswork: with several attached the user names one (by its path or serial
// number), and from then on every command of the update finds that one alone, through
// ChosenDeviceBackend. Pure decisions over listings; the update run weighs them before anything
// is sent, the windows' device checks count with them.
#pragma once

#include "hid_backend.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvo {

// The interfaces listed with exactly these ids, in enumeration order (a backend may list more).
std::vector<HidDeviceInfo> listWithIds(HidBackend& backend, std::uint16_t vendorId,
                                       std::uint16_t productId);

// Whether `id` names this interface: its path or its serial number, byte for byte. An empty id
// names none.
bool namesDevice(const HidDeviceInfo& info, std::string_view id);

struct DeviceChoice {
    enum class Kind {
        NoneAttached, // nothing is attached and nothing was named: the update finds out itself
        One,          // exactly one may be updated: the one attached, or the one named
        Several,      // several are attached and none was named, or the id names several
        NoMatch,      // an id was named and no attached interface has it
    };
    Kind kind = Kind::NoneAttached;
    // Everything that was attached when the choice was made, to tell the user.
    std::vector<HidDeviceInfo> attached;
    // How many of them the id named (every one when none was named).
    std::size_t named = 0;
};

// The choice among `attached` (listWithIds' answer) for `id` (empty: none named).
DeviceChoice chooseDevice(std::vector<HidDeviceInfo> attached, std::string_view id);

// "/dev/hidraw3 (Simulated bootloader, serial 0)": how an interface is named to the user; raw,
// the caller escapes it for where it goes.
std::string deviceLabel(const HidDeviceInfo& info);

// A backend that lists only the interfaces `id` names (every one when `id` is empty), so that
// each command's open finds the chosen device and never another; everything else is the inner
// backend's. Chosen by serial number, the device is still found when it comes back under another
// path.
class ChosenDeviceBackend final : public HidBackend {
public:
    ChosenDeviceBackend(HidBackend& inner, std::string id) : m_inner(inner), m_id(std::move(id)) {}

    std::vector<HidDeviceInfo> enumerate(std::uint16_t vendorId, std::uint16_t productId) override;
    std::unique_ptr<HidConnection> open(const std::string& path, std::string& error) override
    {
        return m_inner.open(path, error);
    }
    Clock& clock() override { return m_inner.clock(); }
    std::string unavailableReason() const override { return m_inner.unavailableReason(); }
    std::string listingSource() const override { return m_inner.listingSource(); }

    // From now on only the interface at `path` is listed: the one device found when none was
    // named, so that a bootloader attached later is never opened by a later command of the job.
    void pin(std::string path) { m_pinnedPath = std::move(path); }

private:
    HidBackend& m_inner;
    std::string m_id;
    std::string m_pinnedPath;
};

} // namespace quarvo
