/*
 * Leaves redirects to the caller: one function stops Qt from following them, the other reads the
 * target from the reply.
 */
#include "harness/net/redirect_policy.h"

#include <QNetworkReply>

namespace pavlune {

void refuseRedirects(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

std::optional<QUrl> redirectTarget(const QNetworkReply& reply) {
    // Before a status has arrived the attribute is invalid and reads as 0, so no redirect is
    // reported.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 304 "not modified" and 305 "use proxy" name no other address for the resource.
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const QByteArray location = reply.rawHeader("Location");
    if (!redirect || location.isEmpty())
        return std::nullopt;
    // A relative "../b" answered for the path "/x/y/a" gives "/x/b".
    return reply.url().resolved(QUrl::fromEncoded(location));
}

}  // namespace pavlune
