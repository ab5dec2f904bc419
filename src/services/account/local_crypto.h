#pragma once

#include <QByteArray>
#include <QString>

namespace pavlune::local_crypto {

// The device account's password hash: PBKDF2 with HMAC-SHA-256 and one output block, except that the
// block index is appended as 01 00 00 00 (the published standard appends 00 00 00 01). Accounts
// stored with this form must keep signing in, so the byte order stays. The salt is hex text read a
// pair at a time; a single trailing digit is ignored. Throws `std::invalid_argument` for a salt that
// is not hex. 64 lower-case hex characters.
QString passwordHash(const QString& password, const QString& saltHex, int rounds);

// `bytes` bytes from the system's secure random source as 2 × `bytes` lower-case hex characters.
QString randomHex(int bytes);

// A six-digit code from 100000 to 999999, from the secure random source.
QString randomCode();

// SHA-256 of the text's UTF-8 bytes as lower-case hex.
QString sha256Hex(const QString& text);

// Whether the texts are equal, looking at every code unit whatever differs first.
bool constantEquals(const QString& a, const QString& b);

}  // namespace pavlune::local_crypto
