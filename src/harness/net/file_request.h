#pragma once

#include <QNetworkRequest>
#include <QString>

namespace pavlune {

// A GET of the file at `url` as its own bytes: redirects only to places at least as safe, and no
// content encoding on the way, so announced lengths, ranges and digests count the file itself.
QNetworkRequest fileRequest(const QString& url);

// Whether `url` is an http or https address (any letter case).
bool isHttpUrl(const QString& url);

}  // namespace pavlune
