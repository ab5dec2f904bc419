#pragma once

#include <QByteArray>
#include <QString>

namespace pavlune {

// Checks a detached minisign signature ("Ed" over the message, or "ED" over its BLAKE2b-512 hash)
// against one trusted Ed25519 public key, including the signature over the trusted comment.
class MinisignVerifier {
public:
    // `publicKey`: the base64 key line of a minisign public key file (or the whole file).
    explicit MinisignVerifier(QString publicKey) : _publicKey(std::move(publicKey)) {}

    bool hasKey() const { return !_publicKey.trimmed().isEmpty(); }

    // Empty when `signatureFile` (the text of a ".minisig" file) signs `message` with the key;
    // otherwise why not.
    QString verify(const QByteArray& message, const QByteArray& signatureFile) const;

private:
    QString _publicKey;
};

}  // namespace pavlune
