#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// One event of the kernel's bus and one line of its log.
struct KernelEvent {
    qint64 seq = 0;
    QString topic;
    QString source;
    // Local time of the emit: milliseconds, three more digits when the microseconds are not zero, no zone.
    QString ts;
    Json data = Json::object();

    // {seq, topic, source, ts, data}.
    Json toJson() const;
    // The events' maps in their order.
    static Json listJson(const QList<KernelEvent>& events);
    // Lenient: a "seq" that is not a number reads as 0, texts read as "" when missing or null, a
    // "data" that is not an object reads as {}.
    static KernelEvent fromJson(Json map);
    // The "seq" of an event map: a number truncated toward zero, anything else 0.
    static qint64 seqOf(const Json& map);
};

// Synchronous publish/subscribe by topic; "*" hears every topic.
class KernelEventBus {
public:
    using Handler = std::function<void(const KernelEvent&)>;

    // Handles start at 1 and are never reused.
    qint64 on(const QString& topic, Handler handler);
    // Nothing happens for a handle that is not subscribed.
    void off(qint64 handle);

    // Builds the event and delivers it to the subscribers of its topic and of "*", in subscription
    // order, over a copy of the subscriptions: a handler that subscribes or unsubscribes during the
    // delivery does not change it. A handler that throws is skipped.
    KernelEvent emitEvent(const QString& topic, const QString& source, Json data, qint64 seq);

    std::size_t subscriptionCount() const { return _subs.size(); }

private:
    struct Sub {
        QString topic;
        Handler handler;
    };

    std::vector<std::pair<qint64, std::shared_ptr<const Sub>>> _subs;
    qint64 _nextHandle = 1;
};

}  // namespace pavlune
