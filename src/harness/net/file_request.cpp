/*
 * Builds requests for downloading files as stored and tells web addresses from others by their
 * scheme.
 */
#include "harness/net/file_request.h"

#include <QUrl>

namespace pavlune {

QNetworkRequest fileRequest(const QString& url) {
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Setting this header by hand also turns off Qt's automatic decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

bool isHttpUrl(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace pavlune
