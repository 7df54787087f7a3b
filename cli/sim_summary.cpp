/*
 * Prints, for the user to check after a simulated or replayed run, what the simulated device took
 * and holds, or how a recorded exchange was replayed. printSimSummary walks the device's command
 * log in order: each erase, each program with a CRC-32 computed over the flash it now holds, and
 * each restart. It then shows the image header, the restart flag, writes to unerased flash,
 * leftover program data and protocol violations. The two local helpers, flashCrc32 and hex32,
 * serve only that function.
 */
#include "sim_summary.h"

#include "job/flash_job.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quarvo {
namespace {

// Read from the flash a piece at a time, so that a large region needs no large buffer.
constexpr std::uint32_t CRC_PIECE = 64 * 1024;

// A reflected CRC-32 (polynomial 0xEDB88320, start all ones, result inverted), read in CRC_PIECE
// slices; for length 100000 it reads 65536 bytes, then 34464, and a zero length gives 0.
std::uint32_t flashCrc32(const SimDevice& device, std::uint32_t address, std::uint32_t length)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint32_t done = 0; done < length; done += CRC_PIECE) {
        for (std::uint8_t byte : device.flash(address + done, std::min(CRC_PIECE, length - done))) {
            crc ^= byte;
            // 0 - (crc & 1) is all ones only when the low bit is set, so the polynomial is applied
            // without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

std::string hex32(std::uint32_t value)
{
    char text[16];
    // "0x" and eight digits plus the terminator take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace

void printSimSummary(std::ostream& out, const SimDevice& device, const HidDeviceInfo* listed)
{
    out << "\nSimulated device";
    if (listed)
        out << ' ' << printable(listed->path) << " (serial " << printable(listed->serial) << ')';
    out << ":\n";
    for (const SimDevice::Command& command : device.commands()) {
        if (command.command == CMD_ERASE) {
            // param1 counts 4096-byte sectors: param1 3 prints as 0x00003000.
            out << "  erased   " << hex32(command.param1 * 4096) << "  " << command.param2
                << (command.param2 == 1 ? " sector\n" : " sectors\n");
        } else if (command.command == CMD_PROGRAM) {
            // param1 counts 256-byte pages: param1 16 is address 0x00001000.
            const std::uint32_t address = command.param1 * 256;
            // The line is made whole before it is written: it never stops half way.
            const std::string crc = hex32(flashCrc32(device, address, command.dataReceived));
            out << "  written  " << hex32(address) << "  " << command.dataReceived
                << " bytes  CRC-32 " << crc << "\n";
        } else if (command.command == CMD_RESTART) {
            out << "  restart\n";
        }
    }
    const auto header = device.flash(IMAGE_HEADER_ADDRESS, 32);
    out << "  image header at " << hex32(IMAGE_HEADER_ADDRESS) << ":";
    // The eight words are shown only when the first little-endian word is IMAGE_MAGIC.
    if (loadLe32(header.data()) != IMAGE_MAGIC) {
        out << " none\n";
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            out << ' ' << hex32(loadLe32(header.data() + 4 * i));
        // The sixth word, at byte 20, is printed again as the code length.
        out << "  (code length " << loadLe32(header.data() + 20) << ")\n";
    }
    out << "  restarted: " << (device.restarted() ? "yes" : "no") << '\n';
    const std::size_t unerased = device.unerasedWriteCount();
    out << "  writes to flash that was not erased: " << unerased;
    if (unerased)
        out << " (first at " << hex32(device.unerasedWrites().front()) << ")";
    out << '\n';
    if (device.pendingProgramBytes())
        out << "  program data still expected: " << device.pendingProgramBytes() << " bytes\n";
    const auto violations = device.violations();
    // With violations this line ends bare and each one follows on its own indented line.
    out << "  protocol violations: " << (violations.empty() ? "none" : "") << '\n';
    for (const std::string& violation : violations)
        out << "    " << violation << '\n';
}

void printReplaySummary(std::ostream& out, const ReplayBackend& replay)
{
    out << "\nReplayed recording " << printable(replay.recording().source) << ":\n"
        << "  output reports sent as recorded: " << replay.reportsMatched() << " of "
        << replay.reportsRecorded() << '\n';
    const bool violated = replay.violated();
    // A run that violated the recording never reports how far it played.
    if (!violated) {
        const std::string unplayed = replay.unplayed();
        out << "  played to its end: " << (unplayed.empty() ? "yes" : "no, " + unplayed) << '\n';
    }
    out << "  protocol violations: " << (violated ? "" : "none") << '\n';
    if (violated)
        out << "    " << printable(replay.violationWhat()) << '\n';
}

} // namespace quarvo
