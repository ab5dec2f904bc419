#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QVariantList>
#include <memory>

#include "services/announcements.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The message centre "消息中心": the maker's announcements with the ones not opened yet marked;
// closing an announcement's detail marks it read. Loads can overlap (pull-to-refresh is not
// guarded): only the newest one's answer applies.
class MessagesPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
public:
    MessagesPageController(std::shared_ptr<Announcements> announcements, PageRequest request,
                           QObject* parent = nullptr);

    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    // "loading", "error", "empty" or "list".
    QString body() const;
    // "3 条公告 · 2 条未读".
    QString summary() const;
    // [{id, title, body, time, unread}] in the file's order.
    QVariantList messages() const;
    int unreadCount() const;

    Q_INVOKABLE void reload() { load(); }
    // The detail of one announcement was closed: it is read from now on.
    Q_INVOKABLE void markRead(const QString& id);

    QCoro::Task<> load();

signals:
    void changed();

private:
    std::shared_ptr<Announcements> _announcements;
    NewestReply _loads;
    QList<PvaMessage> _messages;
    QSet<QString> _read;
    bool _loading = true;
    QString _error;
};

}  // namespace pavlune
