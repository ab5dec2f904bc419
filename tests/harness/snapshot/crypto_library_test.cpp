// The snapshots load libcrypto on first use; a library that is missing or is not libcrypto fails
// with a text that names it, and the digest through the loaded library is SHA-256's.
#include <gtest/gtest.h>

#include "harness/core/error_text.h"
#include "harness/snapshot/crypto_library.h"
#include "harness/snapshot/sha256.h"

using namespace pavlune;

namespace {

TEST(CryptoLibraryTest, LoadsTheSystemLibraryAndNamesWhatIsMissing) {
    snapshot::Sha256 digest;
    digest.add("abc", 3);
    EXPECT_EQ(digest.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const struct {
        const char* file;
        int version;
        const char* named;
    } failures[] = {
        {"pavlune-no-such-library", 1, "pavlune-no-such-library"},
        {"z", 1, "EVP_MD_CTX_new"},  // a library, but not libcrypto
    };
    for (const auto& failure : failures) {
        try {
            CryptoLibrary::load(QString::fromLatin1(failure.file), failure.version);
            ADD_FAILURE() << failure.file << " loaded";
        } catch (const StateError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(failure.named)))
                << error.what();
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("无法加载 libcrypto")))
                << error.what();
        }
    }
}

}  // namespace
