#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

namespace pavlune {

// How a web page is fetched into a library.
struct WebPagePolicy {
    // Bounds a stalled connection or transfer.
    std::chrono::milliseconds stallLimit{15000};
    // Bounds the whole fetch, redirects included: a page that trickles in forever ends too.
    std::chrono::milliseconds deadline{60000};
    int maxRedirects = 5;
    qint64 maxBytes = 8388608;
    // Host names counted as public hosts whatever their addresses (tests name their local servers).
    QStringList publicHosts;
};

// The outcome of one page fetch.
struct WebPage {
    enum class Failure { None, Status, TooLarge, Other };
    Failure failure = Failure::None;
    int status = 0;
    QByteArray body;
    // The failure's description (Other).
    QString error;
};

// GETs the page at `url` (http or https) following at most `policy.maxRedirects` redirects, each
// to http or https only; a redirect from a public host to a loopback, link-local or private address
// is refused, so that a page cannot make the program fetch a local service. Never throws.
QCoro::Task<WebPage> fetchWebPage(QNetworkAccessManager* network, QUrl url, WebPagePolicy policy);

// Whether `url` is an http or https address (the scheme in any letter case).
bool isWebAddress(const QUrl& url);

}  // namespace pavlune
