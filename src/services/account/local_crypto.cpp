/*
 * Hashing, random and comparison helpers for the local account; they keep no state between calls
 * and exchange binary values as hex text.
 */
#include "services/account/local_crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <stdexcept>

namespace pavlune::local_crypto {

namespace {

int hexValue(QChar digit) {
    const char16_t c = digit.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Joins two digits into one byte: "a5" gives 10 * 16 + 5 = 165. An empty salt gives no bytes and
// does not throw.
QByteArray saltBytes(const QString& saltHex) {
    QByteArray bytes;
    for (qsizetype at = 0; at + 2 <= saltHex.size(); at += 2) {
        const int high = hexValue(saltHex[at]);
        const int low = hexValue(saltHex[at + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("FormatException: 盐值不是十六进制文本");
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

}  // namespace

QString passwordHash(const QString& password, const QString& saltHex, int rounds) {
    static const QByteArray kBlockIndex("\x01\x00\x00\x00", 4);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password.toUtf8());
    mac.addData(saltBytes(saltHex) + kBlockIndex);
    QByteArray round = mac.result();
    // `total` starts as the first round's result, and each later round is XORed into it; with
    // `rounds` at 1 or less the loop is skipped and that first result is the hash.
    QByteArray total = round;
    for (int i = 2; i <= rounds; ++i) {
        // Clears the message but keeps the password as the key, so each round authenticates only
        // the previous round's result.
        mac.reset();
        mac.addData(round);
        round = mac.result();
        for (qsizetype b = 0; b < total.size(); ++b)
            total[b] = char(total[b] ^ round[b]);
    }
    return QString::fromLatin1(total.toHex());
}

QString randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& byte : raw)
        byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QString randomCode() {
    // The bound is exclusive: 0 to 899999 is drawn, and adding 100000 keeps six digits without
    // leading zeros.
    return QString::number(QRandomGenerator::system()->bounded(900000) + 100000);
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantEquals(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    // Differing bits collect here and are tested once after the loop; leaving at the first
    // mismatch would make the time depend on its position. Only a different length answers early.
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}

}  // namespace pavlune::local_crypto
