/*
 * Hashes whole buffers with SHA-256 and writes digests as the 64 lower-case hexadecimal digits
 * that sha256sum prints.
 */
#include "sha256.h"

namespace quarvo {

std::string toHex(const Sha256Digest& digest)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // High half of the byte first, so byte 0x3A gives "3a".
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0xF]);
    }
    return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    Sha256 hash;
    hash.update(bytes);
    Sha256Digest digest;
    std::string error;
    return hash.finish(digest, error) ? toHex(digest) : std::string();
}

} // namespace quarvo
