// SHA-256 from the platform's library: BCrypt on Windows, OpenSSL's libcrypto elsewhere. Feed it
// the bytes in pieces of any size, then take the digest. Should the library fail, finish() says so
// and gives no digest: a checksum is never made up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quarvo {

inline constexpr std::size_t SHA256_SIZE = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_SIZE>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Feeds the next bytes. A failure of the library is kept for finish(); whatever is fed after
    // it is passed over.
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far. False with `error` naming the library's call and its
    // reason ("EVP_DigestUpdate failed: ...") when the library failed at any point since the
    // hash was made. The hash is spent afterwards: feed no more.
    bool finish(Sha256Digest& digest, std::string& error);

private:
    // The library's hash, of the platform's own kind.
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The digest as 64 lower-case hexadecimal digits, the way sha256sum prints it.
std::string toHex(const Sha256Digest& digest);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits; empty when the library failed.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace quarvo
