/*
 * Builds a table of OpenSSL digest functions from a library opened at run time, so callers go
 * through pointers. One table serves the whole process, and load() fills it by symbol name.
 */
#include "harness/snapshot/crypto_library.h"

#include "harness/core/loaded_library.h"

namespace pavlune {

namespace {

// The shared object's version that matches the headers the snapshots are built with (OpenSSL 3).
constexpr int kSystemVersion = 3;

}  // namespace

const CryptoLibrary& CryptoLibrary::system() {
    // A static whose initialiser throws stays uninitialised, so the next call runs load() again.
    static const CryptoLibrary library = load(QStringLiteral("crypto"), kSystemVersion);
    return library;
}

CryptoLibrary CryptoLibrary::load(const QString& fileName, int version) {
    LoadedLibrary library(fileName, version, QStringLiteral("libcrypto"));
    CryptoLibrary functions{};
    library.take("EVP_MD_CTX_new", functions.contextNew);
    library.take("EVP_MD_CTX_free", functions.contextFree);
    library.take("EVP_sha256", functions.sha256);
    library.take("EVP_DigestInit_ex", functions.digestInit);
    library.take("EVP_DigestUpdate", functions.digestUpdate);
    library.take("EVP_DigestFinal_ex", functions.digestFinal);
    return functions;
}

}  // namespace pavlune
