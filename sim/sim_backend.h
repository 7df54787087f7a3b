// HidBackend over simulated devices: what tests, demos and the command line's --simulate hand to
// the code that would otherwise talk to hidapi. Devices are enumerated in the order they were
// added; paths are "sim:<index>".
#pragma once

#include "sim_device.h"

#include "hid/hid_backend.h"

#include <memory>
#include <vector>

namespace quarvo {

class SimBackend final : public HidBackend {
public:
    explicit SimBackend(Clock& clock) : m_clock(clock) {}

    // Attaches a device; it is enumerated after those attached before it.
    SimDevice& attach(std::uint16_t vendorId, std::uint16_t productId, SimScenario scenario = {},
                      SimTiming timing = {});

    std::vector<HidDeviceInfo> enumerate(std::uint16_t vendorId, std::uint16_t productId) override;
    std::unique_ptr<HidConnection> open(const std::string& path, std::string& error) override;
    Clock& clock() override { return m_clock; }
    // How the device is listed while it is present; an empty path for one not attached here.
    HidDeviceInfo infoOf(const SimDevice& device) const;

private:
    struct Entry {
        HidDeviceInfo info;
        std::unique_ptr<SimDevice> device;
    };
    Clock& m_clock;
    std::vector<Entry> m_devices;
};

// The bootloader as the scenario describes it: one device with the bootloader's ids (two for
// "second-device"). Returns the device the updater is expected to talk to.
SimDevice& attachBootloader(SimBackend& backend, SimScenario scenario, SimTiming timing = {});

// One bootloader per scenario, in order, each a device of its own: its own flash, its own record
// of what it took, its own pace (`timing`, each keeping its own time), its own path ("sim:N") and
// serial number ("N"). Returns the device each scenario describes, in the same order, with how it
// is listed.
struct AttachedDevice {
    HidDeviceInfo info;
    SimDevice* device;
};
std::vector<AttachedDevice> attachBootloaders(SimBackend& backend,
                                              const std::vector<SimScenario>& scenarios,
                                              SimTiming timing = {});

} // namespace quarvo
