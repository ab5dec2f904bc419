// Seams, services, the event bus and the event log of PluginKernel.
#include <QLatin1String>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/plugin_kernel/plugin_kernel.h"

namespace pavlune {

namespace {

const QString kKernelSource = QStringLiteral("kernel");

Json noSuchSeam(const QString& seam) {
    return BackendCore::_err("接缝 " + seam + " 不存在");
}

}  // namespace

// The first caller's definition wins: when the seam already exists it is returned as it is and the
// new definition text is dropped. A new seam starts without a provider being registered here.
std::shared_ptr<CapabilitySeam> PluginKernel::_ensureSeam(const QString& name, const QString& definition) {
    if (const auto* seam = _seams.find(name))
        return *seam;
    auto seam = std::make_shared<CapabilitySeam>();
    seam->name = name;
    seam->definition = definition;
    _seams.insertOrAssign(name, seam);
    return seam;
}

// The parameters are taken by value because the coroutine can suspend in the handler, after the
// caller's own strings are gone. An unknown seam, a missing active provider and a throwing handler
// each give an error reply.
QCoro::Task<Json> PluginKernel::invoke(QString seamName, QString method, Json args) {
    const auto* found = _seams.find(seamName);
    if (!found)
        co_return noSuchSeam(seamName);
    // The active provider is stored as an id, so it is looked up on each call; an id that is not
    // among the providers finds nothing and ends in the error below.
    const SeamProviderEntry* active = (*found)->providers.find((*found)->active);
    if (!active)
        co_return BackendCore::_err("接缝 " + seamName + " 未激活任何 provider（绝不伪造执行）");
    // A copy: the handler stays alive when its plug-in is unmounted during the call.
    const SeamProviderEntry provider = *active;
    // Stays empty only when the handler throws, so a handler that returns JSON null still counts
    // as having answered.
    std::optional<Json> result;
    QString failure;
    try {
        result = co_await provider.handler(method, args);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!result)
        co_return BackendCore::_err("接缝调用失败：" + failure);
    // Reached only when the handler returned. The event's "ok" is the handler's own verdict, while
    // the reply below is wrapped as a success even around a result whose "ok" is false.
    emitEvent(QStringLiteral("seam.invoke"), kKernelSource,
              Json{{"seam", u8(seamName)},
                   {"provider", u8(provider.id)},
                   {"method", u8(method)},
                   {"ok", isTrueAt(*result, "ok")}});
    // The result is moved out here, so everything that reads it, such as the event above, has to
    // come first.
    co_return BackendCore::_ok(Json{{"seam", u8(seamName)},
                                    {"provider", u8(provider.id)},
                                    {"method", u8(method)},
                                    {"result", std::move(*result)}});
}

Json PluginKernel::setProvider(const QString& seamName, const QString& providerId) {
    const auto* found = _seams.find(seamName);
    if (!found)
        return noSuchSeam(seamName);
    CapabilitySeam& seam = **found;
    // A refused id leaves the active provider unchanged, and the reply lists the ids that would be
    // accepted.
    if (!seam.providers.contains(providerId)) {
        Json available = Json::array();
        for (const QString& id : seam.providers.keys())
            available.push_back(u8(id));
        Json reply = BackendCore::_err("接缝 " + seamName + " 无 provider " + providerId);
        reply["available"] = std::move(available);
        return reply;
    }
    // Copied before the assignment, since the event and the reply both report the old id. Choosing
    // the provider that is already active still emits the event, with "from" equal to "to".
    const QString previous = seam.active;
    seam.active = providerId;
    // Taken before the event so that the event and the reply carry the same list, whatever
    // subscribers do meanwhile. The consumers are only named here, not called.
    const Json affected = toJsonArray(seam.consumers);
    emitEvent(QStringLiteral("seam.provider_changed"), kKernelSource,
              Json{{"seam", u8(seamName)},
                   {"from", u8(previous)},
                   {"to", u8(providerId)},
                   {"affected_consumers", affected}});
    return BackendCore::_ok(Json{{"seam", u8(seamName)},
                                 {"previous", u8(previous)},
                                 {"active", u8(providerId)},
                                 {"affected_consumers", affected}});
}

Json PluginKernel::seamsJson() const {
    Json seams = Json::array();
    for (const auto& [name, seam] : _seams.entries())
        seams.push_back(seam->toJson());
    return seams;
}

// Logging is best effort: subscribers already have the event when the append fails, so the failure
// is a warning and the caller still gets the event. Its number is not reused, which leaves a gap
// in the log.
KernelEvent PluginKernel::emitEvent(const QString& topic, const QString& source, Json data) {
    // The number is taken before delivery. If a subscriber emits while event 5 is being delivered,
    // its event gets 6 and is appended before 5, so the log is not strictly ordered by number.
    KernelEvent event = _bus.emitEvent(topic, source, std::move(data), ++_eventSeq);
    // After the delivery: an event that a subscriber emitted is queued, and so logged, first.
    try {
        _persistence->appendEvent(event.toJson());
    } catch (...) {
        qCWarning(lcKernel).noquote() << "event" << event.seq << "not logged:" << currentErrorText();
    }
    return event;
}

QCoro::Task<QList<KernelEvent>> PluginKernel::replay(std::optional<qint64> fromSeq,
                                                     std::optional<QString> topic) {
    std::vector<Json> maps = co_await _persistence->readEvents();
    QList<KernelEvent> events;
    for (Json& map : maps) {
        KernelEvent event = KernelEvent::fromJson(std::move(map));
        // Both filters must pass, and a filter that is not set lets everything through. The lower
        // bound is inclusive: with 5, event 5 is kept and event 4 is skipped. The topic must match
        // exactly, including case.
        if ((fromSeq && event.seq < *fromSeq) || (topic && event.topic != *topic))
            continue;
        events.append(std::move(event));
    }
    co_return events;
}

QCoro::Task<QList<KernelEvent>> PluginKernel::search(QString query) {
    const QString needle = query.toLower();
    QList<KernelEvent> found;
    QList<KernelEvent> events = co_await replay();
    for (KernelEvent& event : events) {
        // Matches the topic or the data dumped as JSON text, so a query can also hit a key name.
        // The source is not searched, and an empty query matches every event.
        if (event.topic.toLower().contains(needle) ||
            QString::fromStdString(dumpLenient(event.data)).toLower().contains(needle)) {
            found.append(std::move(event));
        }
    }
    co_return found;
}

// Copies no events: it records a marker and returns the marker's own number. If the last number is
// 10, fork(3) emits an event with from_seq 3 and returns 11.
qint64 PluginKernel::fork(qint64 fromSeq) {
    return emitEvent(QStringLiteral("session.fork"), kKernelSource, Json{{"from_seq", fromSeq}}).seq;
}

}  // namespace pavlune
