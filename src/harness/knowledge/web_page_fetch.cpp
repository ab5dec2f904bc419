/*
 * Fetches a page over http or https and follows redirects itself, so that each target is judged
 * before it is requested. fetchWebPage sends one capped GET per hop, all under a single clock. On
 * a redirect, reachesLocal looks at the answering host and then at the next one, resolving names
 * through addressesOf and testing the results with isLocalAddress. Failures come back as values in
 * the WebPage, whose failure field tells how to read the rest.
 */
#include "harness/knowledge/web_page_fetch.h"

#include <qcoro/qcorofuture.h>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrent>

#include "harness/net/capped_get.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

bool isLocalAddress(QHostAddress address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address.isNull())
        return true;
    // The private ranges of IPv4, "this network" (0.0.0.0 reaches this machine) and shared space.
    static const QPair<QHostAddress, int> local[] = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
    };
    for (const auto& subnet : local) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return address == QHostAddress::AnyIPv6;
}

QList<QHostAddress> lookedUp(const QString& host) {
    return QHostInfo::fromName(host).addresses();
}

// The addresses of `host`: the host itself when it is one, else a name lookup (off the event loop;
// it blocks). No address counts as local: the fetch cannot reach it anyway.
QCoro::Task<QList<QHostAddress>> addressesOf(QString host) {
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QList<QHostAddress>{literal};
    QFuture<QList<QHostAddress>> lookup = QtConcurrent::run(lookedUp, host);
    co_return co_await lookup;
}

QCoro::Task<bool> reachesLocal(QString host, QStringList publicHosts) {
    // Checked before the lookup, so a listed name counts as public even when it resolves to
    // 127.0.0.1.
    if (publicHosts.contains(host, Qt::CaseInsensitive))
        co_return false;
    const QList<QHostAddress> addresses = co_await addressesOf(host);
    // One local address among several is enough, as the connection may use that one.
    for (const QHostAddress& address : addresses) {
        if (isLocalAddress(address))
            co_return true;
    }
    co_return false;
}

WebPage failed(QString error) {
    WebPage page;
    page.failure = WebPage::Failure::Other;
    page.error = std::move(error);
    return page;
}

}  // namespace

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

QCoro::Task<WebPage> fetchWebPage(QNetworkAccessManager* network, QUrl url, WebPagePolicy policy) {
    QElapsedTimer elapsed;
    elapsed.start();
    // `hop` is the number of redirects followed so far. With maxRedirects 5 up to six requests go
    // out, and a redirect in the sixth reply (hop 5) ends the fetch.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(url);
        request.setRawHeader("user-agent", "PavluneAgent/1.0");
        request.setTransferTimeout(static_cast<int>(policy.stallLimit.count()));
        refuseRedirects(request);
        // The clock is not restarted between hops: after 45000 ms of a 60000 ms deadline the next
        // request gets 15000 ms. Time spent on address lookups counts too.
        const auto left = policy.deadline - std::chrono::milliseconds(elapsed.elapsed());
        if (left <= std::chrono::milliseconds(0))
            co_return failed(QStringLiteral("请求超时（%1 ms）").arg(policy.deadline.count()));
        const CappedReply reply = co_await cappedGet(network, request, left, policy.maxBytes);
        if (reply.failure == CappedFailure::TooLarge) {
            // This failure carries no error text, so callers must go by `failure`.
            WebPage page;
            page.failure = WebPage::Failure::TooLarge;
            co_return page;
        }
        if (reply.failure == CappedFailure::TimedOut)
            co_return failed(QStringLiteral("请求超时（%1 ms）").arg(policy.deadline.count()));
        if (reply.failure != CappedFailure::None)
            co_return failed(reply.error);
        if (reply.redirect) {
            if (hop >= policy.maxRedirects)
                co_return failed(QStringLiteral("重定向超过 %1 次").arg(policy.maxRedirects));
            const QUrl next = *reply.redirect;
            if (!isWebAddress(next))
                co_return failed(QStringLiteral("重定向到非 http/https 地址：") + next.toString());
            // `url` is still the host that sent the redirect, so each hop is judged against the
            // one just before it. A local host may redirect to another local one; only the step
            // from public to local is refused.
            const bool fromPublic = !(co_await reachesLocal(url.host(), policy.publicHosts));
            if (fromPublic && co_await reachesLocal(next.host(), policy.publicHosts))
                co_return failed(QStringLiteral("公网网页重定向到本机或内网地址，已拒绝：") + next.host());
            url = next;
            continue;
        }
        WebPage page;
        page.status = reply.status;
        // Outside 200 to 299 the body is left empty, but the status is kept for the caller.
        if (reply.status < 200 || reply.status > 299)
            page.failure = WebPage::Failure::Status;
        else
            page.body = reply.body;
        co_return page;
    }
}

}  // namespace pavlune
