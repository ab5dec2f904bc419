#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// One announcement of the maker.
struct PvaMessage {
    QString id;
    QString title;
    QString body;
    QString time;

    static PvaMessage fromJson(const Json& map);
    QVariantMap toVariant() const;
};

// A fetch of the announcements that failed; the text is shown as it is.
class AnnouncementsError : public std::runtime_error {
public:
    explicit AnnouncementsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The maker's announcements, published as "announcements.json" beside the release repository, and
// the ids the user has read, kept in "read_messages.json" in the documents folder.
class Announcements : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
public:
    // The preference that holds the announcement file's address.
    static constexpr const char* kAddressSetting = "pavlune.announcementsUrl";
    static constexpr const char* kReadMarksFile = "read_messages.json";
    static constexpr std::chrono::milliseconds kLimit{15000};

    // The address setting; by default the raw file on the main branch of the release repository.
    static QUrl defaultAddress();
    static QString defaultReadMarksPath();

    explicit Announcements(QUrl address = defaultAddress(), QString readMarksPath = defaultReadMarksPath(),
                           QObject* parent = nullptr);

    // The announcements in file order. Throws AnnouncementsError ("HTTP " + status, "公告格式错误",
    // or the network failure).
    QCoro::Task<QList<PvaMessage>> fetch() const;
    // The read ids in their stored order; never fails.
    QStringList readIds() const;
    // Records one id as read; never fails.
    Q_INVOKABLE void markRead(const QString& id);
    // The fetched announcements not read yet; 0 on any failure. Also updates `unread`.
    QCoro::Task<int> unreadCount();

    int unread() const { return _unread; }
    void setLimit(std::chrono::milliseconds limit) { _limit = limit; }

signals:
    void unreadChanged();

private:
    QUrl _address;
    QString _readMarksPath;
    std::chrono::milliseconds _limit = kLimit;
    QList<PvaMessage> _fetched;
    int _unread = 0;
};

}  // namespace pavlune
