/*
 * Splits before encoding so that slashes, leading or doubled, survive: "/a b" becomes "/a%20b".
 */
#include "harness/net/url_path.h"

#include <QStringList>
#include <QUrl>

namespace pavlune {

QString encodedUrlPath(const QString& path) {
    QStringList segments;
    for (const QString& segment : path.split('/'))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join('/');
}

}  // namespace pavlune
