/*
 * Reads a control reply without trusting its shape and words the texts a page shows for it. A
 * raised request has no usable payload, so isMap is false for it and the lookups fall back, while
 * the text functions test raised first to keep its own message.
 */
#include "ui/page_host/page_reply.h"

namespace pavlune {

bool PageReply::ok() const {
    return isMap() && isTrueAt(payload, "ok");
}

std::optional<Json> PageReply::listAt(const char* key) const {
    if (!isMap())
        return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_array())
        return std::nullopt;
    // The caller gets a copy, independent of the payload.
    return *it;
}

Json PageReply::mapsAt(const char* key) const {
    Json maps = Json::array();
    if (const auto list = listAt(key)) {
        for (const Json& entry : *list) {
            if (entry.is_object())
                maps.push_back(entry);
        }
    }
    return maps;
}

QString PageReply::errorOr(const QString& fallback) const {
    if (!isMap())
        return fallback;
    const auto it = payload.find("error");
    // A null "error" counts as missing; a value of another type than string still goes through
    // textOf.
    if (it == payload.end() || it->is_null())
        return fallback;
    return textOf(*it);
}

QString PageReply::failureText(const QString& shape) const {
    // Must come first: for a raised request errorOr would answer the shape text and lose the
    // failure.
    if (raised())
        return *failure;
    if (ok())
        return {};
    return errorOr(shape);
}

QString refusalText(const PageReply& reply, const QString& fallback, const QString& shape) {
    if (reply.raised())
        return *reply.failure;
    if (!reply.isMap())
        return shape;
    return reply.errorOr(fallback);
}

QString changeRefusalText(const PageReply& reply, const QString& fallback) {
    return reply.raised() ? fallback + QStringLiteral("：") + *reply.failure : refusalText(reply, fallback);
}

QString storedTimeText(const QString& stored) {
    QString text = stored;
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    // One character replaces one, so positions after it do not move; a text with neither "T" nor
    // "." comes back unchanged.
    if (t >= 0)
        text[t] = QLatin1Char(' ');
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot >= 0 ? text.left(dot) : text;
}

QString badStateText(const QString& message) {
    return QStringLiteral("Bad state: ") + message;
}

}  // namespace pavlune
