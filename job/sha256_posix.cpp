// SHA-256 through OpenSSL's libcrypto, its EVP digest interface.
#include "sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace quarvo {
namespace {

// "<call> failed", with the library's reason when it queued one; the thread's queue of the
// library's errors is left empty.
std::string failure(const char* call)
{
    std::string text = std::string(call) + " failed";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    return text;
}

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* hash = nullptr;
    std::string error; // the first failure; empty while all went well
    bool spent = false;

    ~Context() { EVP_MD_CTX_free(hash); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    m_context->hash = EVP_MD_CTX_new();
    if (!m_context->hash)
        m_context->error = failure("EVP_MD_CTX_new");
    else if (EVP_DigestInit_ex(m_context->hash, EVP_sha256(), nullptr) != 1)
        m_context->error = failure("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    Context& c = *m_context;
    if (!c.error.empty() || c.spent || bytes.empty())
        return;
    if (EVP_DigestUpdate(c.hash, bytes.data(), bytes.size()) != 1)
        c.error = failure("EVP_DigestUpdate");
}

bool Sha256::finish(Sha256Digest& digest, std::string& error)
{
    Context& c = *m_context;
    if (c.error.empty() && c.spent)
        c.error = "the hash was already finished";
    if (c.error.empty()) {
        c.spent = true;
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(c.hash, digest.data(), &length) != 1)
            c.error = failure("EVP_DigestFinal_ex");
        else if (length != digest.size())
            c.error = "EVP_DigestFinal_ex gave " + std::to_string(length) + " bytes";
    }
    if (!c.error.empty()) {
        error = c.error;
        return false;
    }
    return true;
}

} // namespace quarvo
