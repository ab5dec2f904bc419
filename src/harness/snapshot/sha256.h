#pragma once

#include <QByteArray>
#include <stdexcept>

#include "harness/snapshot/crypto_library.h"

namespace pavlune::snapshot {

// SHA-256 through OpenSSL, which uses the processor's SHA instructions: several times faster than
// QCryptographicHash, and a create at the byte cap hashes 300 MiB. Throws StateError when libcrypto
// cannot be loaded.
class Sha256 {
public:
    Sha256() : _crypto(CryptoLibrary::system()), _context(_crypto.contextNew()) {
        if (!_context || _crypto.digestInit(_context, _crypto.sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    ~Sha256() { _crypto.contextFree(_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, size_t size) { _crypto.digestUpdate(_context, data, size); }
    // The digest as lower-case hex.
    QByteArray hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        _crypto.digestFinal(_context, digest, &size);
        return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    }

private:
    const CryptoLibrary& _crypto;
    EVP_MD_CTX* _context;
};

}  // namespace pavlune::snapshot
