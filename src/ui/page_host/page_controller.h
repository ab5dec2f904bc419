#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "bridge/backend_client.h"
#include "harness/core/async.h"
#include "ui/page_host/newest_reply.h"
#include "ui/page_host/page_reply.h"

namespace pavlune {

// How a page sends a control request: topic and payload in, the reply envelope out; it may throw
// (not connected, time-out). Tests hand in a scripted one.
using PageRequest = std::function<QCoro::Task<BridgeEnvelope>(QString topic, Json payload)>;

// The request function over `client` (BackendClient::sendControl); the client must outlive it.
PageRequest requestThrough(BackendClient& client);

// The base of every page's, sheet's and sub-page's controller: sends its requests through its
// request function and drops what arrives after its page has closed. A page closes when its view
// calls `close()` or when the controller is destroyed; the request itself is not cancelled.
class PageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a page's controller comes from the page registry")
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
public:
    explicit PageController(PageRequest request, QObject* parent = nullptr);

    // Whether the page is still on screen: asynchronous steps change state, open dialogs and show
    // messages only while it is.
    bool shown() const { return _shown; }
    // The page has left the screen; replies still on their way are dropped from now on.
    Q_INVOKABLE void close();

signals:
    void shownChanged();

protected:
    // Sends one request. Gives nothing when the page closed while it ran (the caller stops without
    // touching its state); otherwise the reply, or the text of the failure the request raised.
    QCoro::Task<std::optional<PageReply>> send(QString topic, Json payload = Json::object());
    // The same for one of a page's overlapping loads: also nothing when a newer load of `ticket`'s
    // sequence started meanwhile, so only the newest reply reaches the page.
    QCoro::Task<std::optional<PageReply>> sendNewest(NewestReply::Ticket ticket, QString topic,
                                                     Json payload = Json::object());
    // The request function, for the sheets and sub-pages the page opens.
    PageRequest request() const { return _request; }
    // For a coroutine that waits on something else than `send`: alive while the page is shown.
    Lifeline::Watch watch() const { return _lifeline.watch(); }

private:
    PageRequest _request;
    bool _shown = true;
    Lifeline _lifeline;  // last: ended before the rest goes
};

}  // namespace pavlune
