#include "services/minisign_verifier.h"

#include <sodium.h>
#include <QList>

namespace pavlune {

namespace {

constexpr qsizetype kAlgorithm = 2;
constexpr qsizetype kKeyId = 8;

// The last line that is not a comment, decoded from base64; empty when it is not valid base64.
QByteArray decodedKeyLine(const QString& text) {
    QByteArray line;
    for (const QString& candidate : text.split('\n')) {
        const QString trimmed = candidate.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("untrusted comment:")))
            line = trimmed.toLatin1();
    }
    const auto decoded = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QByteArray decoded(const QByteArray& line) {
    const auto result =
        QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return result ? *result : QByteArray();
}

bool verifies(const QByteArray& signature, const QByteArray& message, const QByteArray& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

}  // namespace

QString MinisignVerifier::verify(const QByteArray& message, const QByteArray& signatureFile) const {
    if (!hasKey())
        return QStringLiteral("未配置更新签名公钥，无法验证更新包的来源");
    if (sodium_init() < 0)
        return QStringLiteral("签名库初始化失败");
    const QByteArray key = decodedKeyLine(_publicKey);
    if (key.size() != kAlgorithm + kKeyId + crypto_sign_PUBLICKEYBYTES || !key.startsWith("Ed"))
        return QStringLiteral("更新签名公钥格式无效");

    // untrusted comment, signature, trusted comment, signature over signature + trusted comment
    const QList<QByteArray> lines = signatureFile.split('\n');
    const QByteArray trustedPrefix = "trusted comment: ";
    if (lines.size() < 4 || !lines[2].startsWith(trustedPrefix))
        return QStringLiteral("校验清单签名格式无效");
    const QByteArray signature = decoded(lines[1]);
    const QByteArray globalSignature = decoded(lines[3]);
    if (signature.size() != kAlgorithm + kKeyId + crypto_sign_BYTES ||
        globalSignature.size() != crypto_sign_BYTES)
        return QStringLiteral("校验清单签名格式无效");
    const QByteArray algorithm = signature.left(kAlgorithm);
    if (algorithm != "Ed" && algorithm != "ED")
        return QStringLiteral("校验清单签名格式无效");
    if (signature.mid(kAlgorithm, kKeyId) != key.mid(kAlgorithm, kKeyId))
        return QStringLiteral("校验清单签名不是由受信任的密钥签署的");

    const QByteArray publicKey = key.mid(kAlgorithm + kKeyId);
    const QByteArray detached = signature.mid(kAlgorithm + kKeyId);
    QByteArray signedBytes = message;
    if (algorithm == "ED") {
        signedBytes.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(signedBytes.data()), crypto_generichash_BYTES_MAX,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           quint64(message.size()), nullptr, 0);
    }
    if (!verifies(detached, signedBytes, publicKey))
        return QStringLiteral("校验清单签名验证失败：清单可能被篡改");
    QByteArray trustedComment = lines[2].mid(trustedPrefix.size());
    if (trustedComment.endsWith('\r'))
        trustedComment.chop(1);
    if (!verifies(globalSignature, detached + trustedComment, publicKey))
        return QStringLiteral("校验清单签名验证失败：可信注释被篡改");
    return {};
}

}  // namespace pavlune
