/*
 * Compares the password hash with fixed digests and with an HMAC worked out on the spot, then
 * covers how salts are read, the random texts and the text comparison. The fixed digests matter
 * most: stored accounts hold such hashes, so a change of result here would shut their owners out.
 */
#include "services/account/local_crypto.h"

#include <gtest/gtest.h>
#include <QMessageAuthenticationCode>
#include <QSet>
#include <stdexcept>

#include "support/test_support.h"

using namespace pavlune;

TEST(LocalCryptoTest, PasswordHashKeepsTheDeviceFormWithItsBlockBytes) {
    const QString salt = QString::fromLatin1(QByteArray("salt").toHex());
    EXPECT_EQ(local_crypto::passwordHash("passwd", salt, 1),
              "825ec7366d92a5b300671fb8417216f9239dbcd8bd1f8aafbe5a733f76e2acc4");
    EXPECT_EQ(local_crypto::passwordHash("passwd", salt, 60000),
              "eb32559defd2523adea8445aa6bf560f41832efa7c2fd1c53bd2d4f19f6c51bd");
    // One round is HMAC-SHA-256 over the salt bytes and 01 00 00 00, not the standard's 00 00 00 01.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray("salt") + QByteArray("\x01\x00\x00\x00", 4),
                                                            "passwd", QCryptographicHash::Sha256);
    EXPECT_EQ(local_crypto::passwordHash("passwd", salt, 1), QString::fromLatin1(mac.toHex()));
    // 55ac046e starts the digest that the standard's block bytes give for the same input, so
    // swapping in a stock PBKDF2 fails here.
    EXPECT_FALSE(local_crypto::passwordHash("passwd", salt, 1).startsWith("55ac046e"));
    // A round count of 0 is worked as 1.
    EXPECT_EQ(local_crypto::passwordHash("passwd", salt, 0), local_crypto::passwordHash("passwd", salt, 1));
}

TEST(LocalCryptoTest, SaltIsReadAPairAtATime) {
    EXPECT_EQ(local_crypto::passwordHash("pw", "73616C74", 3), local_crypto::passwordHash("pw", "73616c74", 3));
    // Nine digits make the pairs 73 61 6c 74 and a lone "a", which is dropped.
    EXPECT_EQ(local_crypto::passwordHash("pw", "73616c74a", 3), local_crypto::passwordHash("pw", "73616c74", 3));
    EXPECT_THROW(local_crypto::passwordHash("pw", "73zz", 3), std::invalid_argument);
    // Qt's own number parsing takes "+1" as hexadecimal, so each character has to be checked as a
    // digit.
    EXPECT_THROW(local_crypto::passwordHash("pw", "+1", 3), std::invalid_argument);
    // The password is hashed as typed: blanks count.
    EXPECT_NE(local_crypto::passwordHash(" pw", "00", 2), local_crypto::passwordHash("pw", "00", 2));
}

TEST(LocalCryptoTest, RandomTextsHaveTheirShape) {
    const QString hex = local_crypto::randomHex(16);
    EXPECT_EQ(hex.size(), 32);
    EXPECT_EQ(hex, hex.toLower());
    EXPECT_NE(local_crypto::randomHex(32), local_crypto::randomHex(32));
    QSet<QString> codes;
    for (int i = 0; i < 2000; ++i) {
        const QString code = local_crypto::randomCode();
        ASSERT_EQ(code.size(), 6);
        ASSERT_GE(code.toInt(), 100000);
        ASSERT_LE(code.toInt(), 999999);
        codes.insert(code);
    }
    // 2000 draws from 900000 codes collide about twice on average, so 1900 leaves ample room for
    // chance.
    EXPECT_GT(codes.size(), 1900);
}

TEST(LocalCryptoTest, ConstantEquals) {
    struct Case {
        QString a, b;
        bool equal;
    };
    // The unequal pairs differ in the last character, in length and in the first character.
    for (const Case& c : {Case{"", "", true}, Case{"abc", "abc", true}, Case{"abc", "abd", false},
                          Case{"abc", "ab", false}, Case{"xbc", "abc", false}})
        EXPECT_EQ(local_crypto::constantEquals(c.a, c.b), c.equal) << c.a.toStdString() << " " << c.b.toStdString();
}
