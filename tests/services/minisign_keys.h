/*
 * Makes throwaway key pairs and signs messages with them in minisign's text format, so that tests
 * can check signatures without stored key files. Each object generates its pair and key id once;
 * publicKeyFile and sign both embed that id, which ties a signature file to its key.
 */
#pragma once

#include <sodium.h>
#include <QByteArray>
#include <QString>

namespace pavlune::test {

// A minisign key pair made with libsodium, writing the public key and signature files the way
// `minisign -G` and `minisign -S` do.
class MinisignKeys {
public:
    // Initialising libsodium again is harmless, so several objects can be made in one process.
    MinisignKeys() {
        (void)sodium_init();
        crypto_sign_keypair(_public, _secret);
        randombytes_buf(_keyId, sizeof _keyId);
    }

    // The text of "minisign.pub".
    QString publicKeyFile() const {
        // 2 + 8 + 32 = 42 bytes, 56 characters of Base64. The tag here stays "Ed" for prehashed
        // signatures too.
        const QByteArray key =
            QByteArray("Ed") + bytes(_keyId, sizeof _keyId) + bytes(_public, sizeof _public);
        return QStringLiteral("untrusted comment: minisign public key\n") +
               QString::fromLatin1(key.toBase64()) + "\n";
    }

    // The text of a ".minisig" file for `message`; prehashed ("ED") as minisign signs by default.
    QByteArray sign(const QByteArray& message, bool prehashed = true,
                    const QByteArray& trustedComment = "timestamp:1765700000\tfile:sha256sums.txt") const {
        QByteArray input = message;
        // Signs the 64-byte BLAKE2b hash in place of the message; the tag in the signature line
        // tells a verifier which of the two was signed.
        if (prehashed) {
            input.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash(reinterpret_cast<unsigned char*>(input.data()), crypto_generichash_BYTES_MAX,
                               reinterpret_cast<const unsigned char*>(message.constData()),
                               quint64(message.size()), nullptr, 0);
        }
        const QByteArray signature = detached(input);
        // The second signature covers the first one and the trusted comment, without its label or
        // line break, so a changed comment no longer verifies.
        const QByteArray global = detached(signature + trustedComment);
        const QByteArray line =
            QByteArray(prehashed ? "ED" : "Ed") + bytes(_keyId, sizeof _keyId) + signature;
        return "untrusted comment: signature from minisign secret key\n" + line.toBase64() +
               "\ntrusted comment: " + trustedComment + "\n" + global.toBase64() + "\n";
    }

private:
    static QByteArray bytes(const unsigned char* data, size_t size) {
        return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }

    QByteArray detached(const QByteArray& message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                             quint64(message.size()), _secret);
        return bytes(signature, sizeof signature);
    }

    unsigned char _public[crypto_sign_PUBLICKEYBYTES];
    unsigned char _secret[crypto_sign_SECRETKEYBYTES];
    unsigned char _keyId[8];
};

}  // namespace pavlune::test
