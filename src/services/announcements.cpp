/*
 * Downloads the announcements as JSON and works out how many the user has not read, using a local
 * file of read ids. `unreadCount` fetches, keeps the result in `_fetched` and sets `_unread`;
 * `markRead` later lowers that number from the kept list without another download. Both emit
 * `unreadChanged` only when the number really changes. `fetch` reports failures by throwing,
 * whereas `unreadCount` turns them into 0.
 */
#include "services/announcements.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <memory>

#include "harness/core/log_categories.h"
#include "harness/core/save_file.h"
#include "harness/core/signal_wait.h"
#include "harness/store/data_folder.h"
#include "services/update_service.h"

namespace pavlune {

PvaMessage PvaMessage::fromJson(const Json& map) {
    return {textAt(map, "id"), textAt(map, "title"), textAt(map, "body"), textAt(map, "time")};
}

QVariantMap PvaMessage::toVariant() const {
    return {{"id", id}, {"title", title}, {"body", body}, {"time", time}};
}

namespace {

QList<PvaMessage> messagesOf(const Json& list) {
    QList<PvaMessage> messages;
    // Anything but an array is treated as an empty list.
    for (const Json& element : list.is_array() ? list : Json::array()) {
        if (element.is_object())
            messages << PvaMessage::fromJson(element);
    }
    return messages;
}

int unreadAmong(const QList<PvaMessage>& messages, const QStringList& read) {
    return int(std::count_if(messages.cbegin(), messages.cend(),
                             [&read](const PvaMessage& m) { return !read.contains(m.id); }));
}

}  // namespace

QUrl Announcements::defaultAddress() {
    const ReleaseRepository repository;
    const QString raw = QStringLiteral("https://raw.githubusercontent.com/") + repository.owner + "/" +
                        repository.name + QStringLiteral("/main/announcements.json");
    // The raw address applies only when the setting is absent; a stored value is used as it
    // stands.
    return QUrl(QSettings().value(QString::fromLatin1(kAddressSetting), raw).toString());
}

QString Announcements::defaultReadMarksPath() {
    return DataFolder::documents() + "/" + kReadMarksFile;
}

Announcements::Announcements(QUrl address, QString readMarksPath, QObject* parent)
    : QObject(parent), _address(std::move(address)), _readMarksPath(std::move(readMarksPath)) {}

QCoro::Task<QList<PvaMessage>> Announcements::fetch() const {
    QNetworkAccessManager network;
    QNetworkRequest request(_address);
    request.setRawHeader("Accept", "application/json");
    // Declared after `network`, so the reply is destroyed before the manager it came from.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // A reply that has already finished will not emit `finished` again, so waiting for it would
    // only run into the limit.
    if (!reply->isFinished() && !co_await signalWithin(reply.get(), &QNetworkReply::finished, _limit)) {
        reply->abort();
        throw AnnouncementsError(QStringLiteral("公告请求超时（15s）"));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived, so the network error is the best text. An answer such
    // as 404 also sets an error on the reply, but falls through to be reported as "HTTP 404".
    if (status == 0 && reply->error() != QNetworkReply::NoError)
        throw AnnouncementsError(reply->errorString());
    if (status != 200)
        throw AnnouncementsError(QStringLiteral("HTTP ") + QString::number(status));
    const QByteArray body = reply->readAll();
    const Json file = parseJsonOrDiscarded(body);
    if (!file.is_object())
        throw AnnouncementsError(QStringLiteral("公告格式错误"));
    // A missing or non-array "messages" gives an empty list, not an error.
    co_return messagesOf(valueAt(file, "messages"));
}

QStringList Announcements::readIds() const {
    QFile file(_readMarksPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const Json list = parseJsonOrDiscarded(bytes);
    QStringList ids;
    for (const Json& element : list.is_array() ? list : Json::array()) {
        const QString id = textOf(element);
        // A repeated id keeps its first position.
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

void Announcements::markRead(const QString& id) {
    if (id.isEmpty())
        return;
    QStringList ids = readIds();
    if (ids.contains(id))
        return;
    ids << id;
    const QByteArray bytes = QByteArray::fromStdString(dumpLenient(toJsonArray(ids)));
    // When the marks cannot be saved, the unread number stays as it was, in step with the file.
    if (const QString failure = saveFileWhole(_readMarksPath, bytes); !failure.isEmpty()) {
        qCWarning(lcServices) << "read marks not saved:" << failure;
        return;
    }
    // Subtracts the fetched messages that carry this id: with 3 unread and one match, 2 remain,
    // and an id that was not fetched changes nothing. The floor of 0 matters after a failed
    // refresh, which sets `_unread` to 0 but keeps the older `_fetched`.
    const int unread =
        std::max(0, _unread - int(std::count_if(_fetched.cbegin(), _fetched.cend(),
                                                [&id](const PvaMessage& m) { return m.id == id; })));
    if (unread != _unread) {
        _unread = unread;
        emit unreadChanged();
    }
}

// Members are written after the wait, so the object must live until the task ends.
QCoro::Task<int> Announcements::unreadCount() {
    int unread = 0;
    try {
        _fetched = co_await fetch();
        // The read ids are loaded after the download, so marks made during the wait are counted.
        unread = unreadAmong(_fetched, readIds());
    } catch (const std::exception& error) {
        qCDebug(lcServices) << "announcements not fetched:" << error.what();
    }
    if (unread != _unread) {
        _unread = unread;
        emit unreadChanged();
    }
    co_return unread;
}

}  // namespace pavlune
