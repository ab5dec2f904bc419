/*
 * Turns a stream of inbound messages into fairly ordered agent turns. submit() parks a Job in its
 * sender's queue and wakes _pump(), which moves jobs into _run() while slots are free. _run()
 * awaits the turn, releases the slot, settles the job and pumps again. A sender key is in _ready
 * or in _busySenders but not in both, which keeps one sender's turns from overlapping. A Job is
 * shared, so it can outlive the scheduler.
 */
#include "harness/im_service/inbound_scheduler.h"

#include "harness/core/owner_gone.h"
#include "harness/core/signal_wait.h"

namespace pavlune {

// A message waiting for, or in, its turn. The submitter awaits `settled`.
struct InboundScheduler::Job {
    InboundMessage message;
    detail::Settled settled;
    std::optional<QString> reply;
    std::exception_ptr error;
    bool done = false;

    void finish() {
        done = true;
        emit settled.done();
    }
};

const QString InboundScheduler::kBusyText = QStringLiteral("（消息太多，正在处理前面的消息，请稍后再发）");

InboundScheduler::InboundScheduler(Turn turn, Limits limits) : _turn(std::move(turn)), _limits(limits) {}

InboundScheduler::~InboundScheduler() {
    _lifeline.end();
    // Waiting submitters learn that their turn will never come.
    const auto queues = std::exchange(_queues, {});
    // Jobs already running are in no queue; _run() settles those when their turn ends and it finds
    // the watch dead.
    for (const auto& queue : queues) {
        for (const std::shared_ptr<Job>& job : queue) {
            job->error = std::make_exception_ptr(OwnerGone());
            job->finish();
        }
    }
}

void InboundScheduler::setAllowlist(const QString& connector, QSet<QString> senders) {
    if (senders.isEmpty())
        _allowlists.remove(connector);
    else
        _allowlists.insert(connector, std::move(senders));
}

bool InboundScheduler::allows(const InboundMessage& message) const {
    const auto it = _allowlists.constFind(message.connector);
    return it == _allowlists.constEnd() || it->contains(message.sender);
}

QCoro::Task<std::optional<QString>> InboundScheduler::submit(InboundMessage message) {
    if (!allows(message)) {
        ++_counters.refused;
        co_return std::nullopt;
    }
    const QString key = message.senderKey();
    std::deque<std::shared_ptr<Job>>& queue = _queues[key];
    // Running messages do not count as waiting. With perSender 20 and one turn running, 20 more
    // messages queue and the next gets the busy text.
    if (int(queue.size()) >= _limits.perSender || _counters.waiting >= _limits.total) {
        // The lookup above created an entry for a new sender. _run() takes the presence of a key
        // to mean that messages wait, so an empty queue must not stay.
        if (queue.empty())
            _queues.remove(key);
        ++_counters.busy;
        co_return kBusyText;
    }
    auto job = std::make_shared<Job>();
    job->message = std::move(message);
    queue.push_back(job);
    _counters.peakWaiting = std::max(_counters.peakWaiting, ++_counters.waiting);
    // A key joins _ready with its first waiting message only. While the sender is busy, _run()
    // adds the key once the turn ends.
    if (queue.size() == 1 && !_busySenders.contains(key))
        _ready.push_back(key);
    _pump();
    // The turn may have ended inside _pump() without suspending; its signal has then already fired
    // and waiting for it would not return. From here on only the job is read, as the scheduler may
    // be gone.
    if (!job->done)
        co_await signalWithin(&job->settled, &detail::Settled::done);
    if (job->error)
        std::rethrow_exception(job->error);
    co_return job->reply;
}

void InboundScheduler::_pump() {
    while (_counters.running < _limits.maxRunning && !_ready.empty()) {
        const QString key = _ready.front();
        _ready.pop_front();
        const auto it = _queues.find(key);
        if (it == _queues.end() || it->empty())
            continue;
        std::shared_ptr<Job> job = it->front();
        it->pop_front();
        if (it->empty())
            _queues.erase(it);
        // Counters and the busy mark are set before _run(), which may finish at once and call
        // _pump() again from inside this loop.
        --_counters.waiting;
        _busySenders.insert(key);
        _counters.peakRunning = std::max(_counters.peakRunning, ++_counters.running);
        _run(std::move(job));
    }
}

QCoro::Task<> InboundScheduler::_run(std::shared_ptr<Job> job) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        job->reply = co_await _turn(job->message);
    } catch (...) {
        job->error = std::current_exception();
    }
    if (!watch.alive()) {
        if (!job->error)
            job->error = std::make_exception_ptr(OwnerGone());
        job->finish();
        co_return;
    }
    // The slot is freed and the sender goes to the back of _ready before finish(), so code it
    // wakes sees current state. That code may also destroy the scheduler, hence the second look at
    // the watch.
    const QString key = job->message.senderKey();
    --_counters.running;
    ++_counters.answered;
    _busySenders.remove(key);
    if (_queues.contains(key))
        _ready.push_back(key);
    job->finish();
    if (watch.alive())
        _pump();
}

}  // namespace pavlune
