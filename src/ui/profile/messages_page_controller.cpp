/*
 * Loads announcements and works out which of them are unread by comparing their ids with a local
 * set of read ids. A load fills that set from the Announcements service, and markRead() updates
 * both, so the unread marks change without another fetch. The texts and rows for QML are computed
 * from these members on each read.
 */
#include "ui/profile/messages_page_controller.h"

namespace pavlune {

MessagesPageController::MessagesPageController(std::shared_ptr<Announcements> announcements,
                                               PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _announcements(std::move(announcements)) {}

QString MessagesPageController::body() const {
    // The order matters: a reload shows "loading" even over an old list, and a failed one shows
    // "error" although the earlier messages are still held.
    if (_loading)
        return QStringLiteral("loading");
    if (!_error.isEmpty())
        return QStringLiteral("error");
    return _messages.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

int MessagesPageController::unreadCount() const {
    // Counts over the messages instead of subtracting set sizes, as the set may hold ids no longer
    // listed: 5 messages and 3 read ids, one of them unlisted, give 3 unread.
    return int(std::count_if(_messages.cbegin(), _messages.cend(),
                             [this](const PvaMessage& m) { return !_read.contains(m.id); }));
}

QString MessagesPageController::summary() const {
    return QStringLiteral("%1 条公告 · %2 条未读").arg(_messages.size()).arg(unreadCount());
}

QVariantList MessagesPageController::messages() const {
    QVariantList list;
    for (const PvaMessage& message : _messages) {
        QVariantMap row = message.toVariant();
        row.insert("unread", !_read.contains(message.id));
        list << row;
    }
    return list;
}

QCoro::Task<> MessagesPageController::load() {
    const NewestReply::Ticket ticket = _loads.next();
    const Lifeline::Watch alive = watch();
    _loading = true;
    _error.clear();
    emit changed();
    // Held here, so a page closed while the fetch runs leaves it whole.
    const std::shared_ptr<Announcements> announcements = _announcements;
    QList<PvaMessage> fetched;
    QString failure;
    try {
        fetched = co_await announcements->fetch();
    } catch (const std::exception& error) {
        failure = QStringLiteral("公告拉取失败：") + QString::fromUtf8(error.what());
    }
    // An overtaken load leaves _loading set, for the newest one to clear. The page's existence is
    // tested first, since the ticket came from one of its members.
    if (!alive.alive() || !ticket.current())
        co_return;
    if (failure.isEmpty()) {
        _messages = std::move(fetched);
        // Read after the fetch, since markRead() can run during the wait and an earlier copy would
        // miss that id.
        const QStringList read = announcements->readIds();
        _read = QSet<QString>(read.cbegin(), read.cend());
    }
    _error = failure;
    _loading = false;
    emit changed();
}

void MessagesPageController::markRead(const QString& id) {
    if (!shown() || id.isEmpty())
        return;
    _announcements->markRead(id);
    _read.insert(id);
    emit changed();
}

}  // namespace pavlune
