// The snapshots load libcrypto on first use; a library that is missing or is not libcrypto fails
// with a text that names it, and the digest through the loaded library is SHA-256's.
#include <gtest/gtest.h>

#include "harness/snapshot/crypto_library.h"
#include "harness/snapshot/sha256.h"
#include "support/library_load_failures.h"

using namespace pavlune;

namespace {

TEST(CryptoLibraryTest, LoadsTheSystemLibraryAndNamesWhatIsMissing) {
    snapshot::Sha256 digest;
    digest.add("abc", 3);
    EXPECT_EQ(digest.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    test::expectLoadFailuresNamed<CryptoLibrary>("libcrypto", "EVP_MD_CTX_new");
}

}  // namespace
