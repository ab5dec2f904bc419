/*
 * Names the key-store entry of a connector's gateway token and masks token values in texts that
 * are about to be shown.
 */
#include "harness/im_service/im_secrets.h"

#include <QUrl>
#include <QRegularExpression>

namespace pavlune {

QString gatewayTokenReference(const QString& connector) {
    return QStringLiteral("pavlune.im_gateway_token.") + connector + QStringLiteral(".v1");
}

QString shownAddress(const QString& address) {
    // By the text, not by parsing: an address that does not parse is shown too.
    static const QRegularExpression tokenValue(QStringLiteral("([?&]token=)[^&#]*"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString shown = address;
    // The captured prefix is put back, so "?token=abc&x=1" becomes "?token=******&x=1".
    shown.replace(tokenValue, QStringLiteral("\\1") + QString::fromLatin1(kTokenMask));
    return shown;
}

QString scrubbed(const QString& text, const QString& token) {
    // Replacing an empty string would insert the mask around every character.
    if (token.isEmpty())
        return text;
    QString clean = text;
    clean.replace(token, QString::fromLatin1(kTokenMask));
    clean.replace(QString::fromLatin1(QUrl::toPercentEncoding(token)), QString::fromLatin1(kTokenMask));
    return clean;
}

}  // namespace pavlune
