/*
 * Converts bus events to and from JSON maps and runs the synchronous delivery to subscribers.
 * emitEvent stamps the event with the local time, calls the matching handlers before it returns
 * and hands the same event back to the caller. The sequence number comes from the caller; the bus
 * counts only its subscription handles.
 */
#include "harness/plugin_kernel/kernel_event.h"

#include <algorithm>
#include <cmath>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/time_util.h"

namespace pavlune {

Json KernelEvent::toJson() const {
    return Json{{"seq", seq}, {"topic", u8(topic)}, {"source", u8(source)}, {"ts", u8(ts)}, {"data", data}};
}

Json KernelEvent::listJson(const QList<KernelEvent>& events) {
    Json list = Json::array();
    for (const KernelEvent& event : events)
        list.push_back(event.toJson());
    return list;
}

qint64 KernelEvent::seqOf(const Json& map) {
    const Json seq = valueAt(map, "seq");
    if (seq.is_number_integer())
        return seq.get<qint64>();
    // NaN and infinity have no integer value and fall through to 0; 3.9 reads as 3 and -3.9 as -3.
    if (seq.is_number_float() && std::isfinite(seq.get<double>()))
        return static_cast<qint64>(std::trunc(seq.get<double>()));
    return 0;
}

KernelEvent KernelEvent::fromJson(Json map) {
    KernelEvent event;
    event.seq = seqOf(map);
    event.topic = textAt(map, "topic");
    event.source = textAt(map, "source");
    event.ts = textAt(map, "ts");
    // The map came by value, so its "data" can be moved out; otherwise the event keeps its default
    // {}.
    if (map.is_object()) {
        const auto data = map.find("data");
        if (data != map.end() && data->is_object())
            event.data = std::move(*data);
    }
    return event;
}

qint64 KernelEventBus::on(const QString& topic, Handler handler) {
    const qint64 handle = _nextHandle++;
    _subs.emplace_back(handle, std::make_shared<const Sub>(Sub{topic, std::move(handler)}));
    return handle;
}

void KernelEventBus::off(qint64 handle) {
    const auto it =
        std::find_if(_subs.begin(), _subs.end(), [handle](const auto& s) { return s.first == handle; });
    if (it != _subs.end())
        _subs.erase(it);
}

KernelEvent KernelEventBus::emitEvent(const QString& topic, const QString& source, Json data, qint64 seq) {
    KernelEvent event{seq, topic, source, localIsoMicrosNow(), std::move(data)};
    // The copy shares ownership of each Sub, so a handler that calls off on its own handle is not
    // destroyed while it runs.
    const auto subs = _subs;
    for (const auto& [handle, sub] : subs) {
        if (sub->topic != event.topic && sub->topic != QLatin1String("*"))
            continue;
        // Caught per handler, so that one failure does not keep the event from the later
        // subscribers.
        try {
            sub->handler(event);
        } catch (...) {
            qCWarning(lcKernel).noquote()
                << "subscriber" << handle << "of" << event.topic << "failed:" << currentErrorText();
        }
    }
    return event;
}

}  // namespace pavlune
