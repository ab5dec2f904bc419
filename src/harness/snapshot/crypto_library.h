#pragma once

#include <openssl/evp.h>
#include <QString>

namespace pavlune {

// The libcrypto functions that the snapshots' SHA-256 calls, loaded on first use: most runs never
// take or restore a snapshot, and libcrypto would otherwise be mapped and relocated at every
// start-up, costing memory the program keeps while it idles.
struct CryptoLibrary {
    decltype(&EVP_MD_CTX_new) contextNew;
    decltype(&EVP_MD_CTX_free) contextFree;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) digestInit;
    decltype(&EVP_DigestUpdate) digestUpdate;
    decltype(&EVP_DigestFinal_ex) digestFinal;

    // The system's libcrypto, loaded by the first call on any thread. Throws StateError naming the
    // library when it cannot be loaded; a later call tries again.
    static const CryptoLibrary& system();
    // The library in `fileName` (a path, or a name the dynamic loader looks up) at `version`; throws
    // StateError naming it when it cannot be loaded or lacks one of the functions.
    static CryptoLibrary load(const QString& fileName, int version);
};

}  // namespace pavlune
