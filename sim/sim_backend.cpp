/*
 * Keeps every attached simulated device with the listing entry it was given when attached.
 * enumerate lists the present ones whose ids match, open finds one by path and asks it for a link,
 * and each connection passes its transfers to that device. A connection closes its device's link
 * when it is destroyed, so the backend that owns the device must outlive it.
 */
#include "sim_backend.h"

#include "protocol/device_ids.h"

namespace quarvo {
namespace {

// One open link to a simulated device, holding the text of its last failed transfer; copying is
// deleted so that closeLink runs once per successful openLink.
class SimConnection final : public HidConnection {
public:
    explicit SimConnection(SimDevice& device) : m_device(device) {}
    ~SimConnection() override { m_device.closeLink(); }
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    int write(const std::uint8_t* data, std::size_t length) override
    {
        return m_device.write(data, length, m_error);
    }
    int read(std::uint8_t* data, std::size_t length, int timeoutMs) override
    {
        return m_device.read(data, length, timeoutMs, m_error);
    }
    std::string error() const override { return m_error; }

private:
    SimDevice& m_device;
    std::string m_error;
};

} // namespace

SimDevice& SimBackend::attach(std::uint16_t vendorId, std::uint16_t productId, SimScenario scenario,
                              SimTiming timing)
{
    HidDeviceInfo info;
    // Path and serial come from the index before the push: the first device is "sim:0" with serial
    // "0", the next "sim:1".
    info.path = "sim:" + std::to_string(m_devices.size());
    info.vendorId = vendorId;
    info.productId = productId;
    info.product = "Simulated bootloader";
    info.serial = std::to_string(m_devices.size());
    // The device sits behind a unique_ptr, so the reference returned stays valid when m_devices
    // grows.
    m_devices.push_back({info, std::make_unique<SimDevice>(m_clock, scenario, timing)});
    return *m_devices.back().device;
}

std::vector<HidDeviceInfo> SimBackend::enumerate(std::uint16_t vendorId, std::uint16_t productId)
{
    std::vector<HidDeviceInfo> list;
    // As hidapi filters: 0 matches any id.
    const auto matches = [](std::uint16_t wanted, std::uint16_t id) {
        return wanted == 0 || wanted == id;
    };
    // A device that is attached but not present (absent, or late and not yet arrived) is left out
    // of the listing.
    for (const Entry& entry : m_devices)
        if (entry.device->present() && matches(vendorId, entry.info.vendorId) &&
            matches(productId, entry.info.productId))
            list.push_back(entry.info);
    return list;
}

std::unique_ptr<HidConnection> SimBackend::open(const std::string& path, std::string& error)
{
    for (Entry& entry : m_devices) {
        if (entry.info.path != path)
            continue;
        // A refused open leaves the device's reason in `error` and gives no connection.
        if (!entry.device->openLink(error))
            return nullptr;
        return std::make_unique<SimConnection>(*entry.device);
    }
    error = "No such device";
    return nullptr;
}

SimDevice& attachBootloader(SimBackend& backend, SimScenario scenario, SimTiming timing)
{
    SimDevice& device = backend.attach(VENDOR_ID, PRODUCT_ID, scenario, timing);
    // The extra device has the default scenario and is attached after, so the returned device is
    // listed first.
    if (scenario.fault == Fault::SecondDevice)
        backend.attach(VENDOR_ID, PRODUCT_ID, {}, timing);
    return device;
}

HidDeviceInfo SimBackend::infoOf(const SimDevice& device) const
{
    for (const Entry& entry : m_devices)
        if (entry.device.get() == &device)
            return entry.info;
    return {};
}

std::vector<AttachedDevice>
attachBootloaders(SimBackend& backend, const std::vector<SimScenario>& scenarios, SimTiming timing)
{
    std::vector<AttachedDevice> devices;
    for (const SimScenario& scenario : scenarios) {
        // For second-device two devices are attached, so "second-device,healthy" gives paths sim:0
        // and sim:2.
        SimDevice& device = attachBootloader(backend, scenario, timing);
        devices.push_back({backend.infoOf(device), &device});
    }
    return devices;
}

} // namespace quarvo
