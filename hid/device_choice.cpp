/*
 * Narrows a backend's listings to exact vendor and product ids, then chooses among them:
 * chooseDevice counts how many entries an id names and turns that count into a kind.
 * ChosenDeviceBackend filters each listing by id and then by a pinned path, so later opens see
 * only the chosen device.
 */
#include "device_choice.h"

#include <algorithm>

namespace quarvo {

std::vector<HidDeviceInfo> listWithIds(HidBackend& backend, std::uint16_t vendorId,
                                       std::uint16_t productId)
{
    std::vector<HidDeviceInfo> list = backend.enumerate(vendorId, productId);
    // The backend may list interfaces with other ids; only exact matches stay, in their order.
    std::erase_if(list, [&](const HidDeviceInfo& info) {
        return info.vendorId != vendorId || info.productId != productId;
    });
    return list;
}

bool namesDevice(const HidDeviceInfo& info, std::string_view id)
{
    return !id.empty() && (info.path == id || info.serial == id);
}

DeviceChoice chooseDevice(std::vector<HidDeviceInfo> attached, std::string_view id)
{
    DeviceChoice choice;
    // With no id, every attached interface counts as named, so two attached give Several and none
    // gives NoneAttached.
    choice.named = id.empty()
                       ? attached.size()
                       : static_cast<std::size_t>(std::count_if(
                             attached.begin(), attached.end(),
                             [id](const HidDeviceInfo& info) { return namesDevice(info, id); }));
    choice.attached = std::move(attached);
    if (choice.named == 1)
        choice.kind = DeviceChoice::Kind::One;
    else if (choice.named > 1)
        choice.kind = DeviceChoice::Kind::Several;
    else
        choice.kind = id.empty() ? DeviceChoice::Kind::NoneAttached : DeviceChoice::Kind::NoMatch;
    return choice;
}

std::string deviceLabel(const HidDeviceInfo& info)
{
    std::string label = info.path + " (" + (info.product.empty() ? "no name" : info.product);
    label += info.serial.empty() ? ", no serial number" : ", serial " + info.serial;
    return label + ")";
}

std::vector<HidDeviceInfo> ChosenDeviceBackend::enumerate(std::uint16_t vendorId,
                                                          std::uint16_t productId)
{
    std::vector<HidDeviceInfo> list = m_inner.enumerate(vendorId, productId);
    if (!m_id.empty())
        std::erase_if(list, [this](const HidDeviceInfo& info) { return !namesDevice(info, m_id); });
    // Both filters apply, so once pinned, an entry at another path is dropped even if the id names
    // it.
    if (!m_pinnedPath.empty())
        std::erase_if(list,
                      [this](const HidDeviceInfo& info) { return info.path != m_pinnedPath; });
    return list;
}

} // namespace quarvo
