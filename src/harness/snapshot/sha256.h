#pragma once

#include <openssl/evp.h>
#include <QByteArray>
#include <stdexcept>

namespace pavlune::snapshot {

// SHA-256 through OpenSSL, which uses the processor's SHA instructions: several times faster than
// QCryptographicHash, and a create at the byte cap hashes 300 MiB.
class Sha256 {
public:
    Sha256() : _context(EVP_MD_CTX_new()) {
        if (!_context || EVP_DigestInit_ex(_context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    ~Sha256() { EVP_MD_CTX_free(_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, size_t size) { EVP_DigestUpdate(_context, data, size); }
    // The digest as lower-case hex.
    QByteArray hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(_context, digest, &size);
        return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    }

private:
    EVP_MD_CTX* _context;
};

}  // namespace pavlune::snapshot
