// SHA-256 through Windows' BCrypt (Cryptography API: Next Generation).
#include "sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>

namespace quarvo {
namespace {

// BCryptHashData takes a 32-bit length: larger pieces go in parts of at most this many bytes.
constexpr std::size_t MAX_HASH_PART = std::size_t{1} << 30;

// NTSTATUS values below 0 are errors; the rest are successes (and informational).
bool succeeded(NTSTATUS status) { return status >= 0; }

// "<call> failed: NTSTATUS 0xC000000D".
std::string failure(const char* call, NTSTATUS status)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return std::string(call) + " failed: NTSTATUS " + code;
}

} // namespace

struct Sha256::Context {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string error; // the first failure; empty while all went well
    bool spent = false;

    ~Context()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    Context& c = *m_context;
    if (const NTSTATUS status =
            BCryptOpenAlgorithmProvider(&c.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        !succeeded(status)) {
        c.algorithm = nullptr;
        c.error = failure("BCryptOpenAlgorithmProvider", status);
        return;
    }
    // Without a buffer of ours BCrypt keeps the hash's state itself.
    if (const NTSTATUS status = BCryptCreateHash(c.algorithm, &c.hash, nullptr, 0, nullptr, 0, 0);
        !succeeded(status)) {
        c.hash = nullptr;
        c.error = failure("BCryptCreateHash", status);
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    Context& c = *m_context;
    if (!c.error.empty() || c.spent)
        return;
    while (!bytes.empty()) {
        const std::size_t part = std::min(bytes.size(), MAX_HASH_PART);
        // BCrypt only reads the bytes; its parameter is not const.
        if (const NTSTATUS status = BCryptHashData(c.hash, const_cast<PUCHAR>(bytes.data()),
                                                   static_cast<ULONG>(part), 0);
            !succeeded(status)) {
            c.error = failure("BCryptHashData", status);
            return;
        }
        bytes = bytes.subspan(part);
    }
}

bool Sha256::finish(Sha256Digest& digest, std::string& error)
{
    Context& c = *m_context;
    if (c.error.empty() && c.spent)
        c.error = "the hash was already finished";
    if (c.error.empty()) {
        c.spent = true;
        // BCrypt refuses a buffer that is not the hash's own length.
        if (const NTSTATUS status =
                BCryptFinishHash(c.hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
            !succeeded(status))
            c.error = failure("BCryptFinishHash", status);
    }
    if (!c.error.empty()) {
        error = c.error;
        return false;
    }
    return true;
}

} // namespace quarvo
