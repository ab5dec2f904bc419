#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "harness/core/async.h"

namespace pavlune {

// One inbound message of any route: the connector it came through, who sent it and its text.
struct InboundMessage {
    QString connector;
    QString sender;
    QString text;

    // The sender as the agent tells senders apart: connector and sender id.
    QString senderKey() const { return connector + QLatin1Char(':') + sender; }
};

// The one queue in front of the agent for every messaging route. A sender's messages are answered
// in the order they came, one at a time; at most `maxRunning` turns run at once; a sender, and all
// senders together, may have only so many messages waiting, and a message beyond that is answered
// at once with a fixed busy text. A connector may serve only the senders on its allowlist.
class InboundScheduler {
public:
    struct Limits {
        int maxRunning = 4;
        int perSender = 20;
        int total = 1000;
    };
    struct Counters {
        qint64 answered = 0;
        qint64 busy = 0;
        qint64 refused = 0;
        int running = 0;
        int peakRunning = 0;
        int waiting = 0;
        int peakWaiting = 0;
    };
    using Turn = std::function<QCoro::Task<QString>(InboundMessage message)>;

    static const QString kBusyText;

    InboundScheduler(Turn turn, Limits limits);
    ~InboundScheduler();

    // The reply to `message` once its turn has run; the busy text when its queue is full; nothing
    // when the connector's allowlist does not name the sender (no turn runs for it). A failing turn
    // fails this.
    QCoro::Task<std::optional<QString>> submit(InboundMessage message);

    // The senders `connector` answers; empty: everyone.
    void setAllowlist(const QString& connector, QSet<QString> senders);
    bool allows(const InboundMessage& message) const;

    const Counters& counters() const { return _counters; }

private:
    struct Job;

    void _pump();
    QCoro::Task<> _run(std::shared_ptr<Job> job);

    Turn _turn;
    Limits _limits;
    QHash<QString, QSet<QString>> _allowlists;
    QHash<QString, std::deque<std::shared_ptr<Job>>> _queues;
    // Senders with waiting messages and no running turn, in the order they became ready.
    std::deque<QString> _ready;
    QSet<QString> _busySenders;
    Counters _counters;
    // Last: turns that end after the scheduler was destroyed leave it alone.
    Lifeline _lifeline;
};

}  // namespace pavlune
