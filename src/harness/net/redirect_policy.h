#pragma once

#include <QNetworkRequest>
#include <QUrl>
#include <optional>

class QNetworkReply;

namespace pavlune {

// For requests meant for one address only (a body or headers written for that peer): a redirect is
// not followed but comes back as the answer itself, so nothing is sent on to where it points.
void refuseRedirects(QNetworkRequest& request);

// Where a redirect answer of a request made under `refuseRedirects` points, resolved against the
// address asked; nullopt when the answer is no redirect.
std::optional<QUrl> redirectTarget(const QNetworkReply& reply);

}  // namespace pavlune
