#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>
#include <QVariantMap>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// The snapshot page "快照与备份": the local backups of the data folder, a new one with an optional
// label and the workspace files, restores and deletions after a question. Every failure is told.
class SnapshotPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString groupTitle READ groupTitle NOTIFY changed)
    // Rows: {"label", "subtitle"}.
    Q_PROPERTY(QVariantList snapshots READ snapshots NOTIFY changed)
    // "数据目录：" and the folder; empty when the backend named none.
    Q_PROPERTY(QString rootText READ rootText NOTIFY changed)
public:
    explicit SnapshotPageController(PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QString groupTitle() const;
    QVariantList snapshots() const;
    QString rootText() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void create(const QString& label, bool includeWorkspace);
    // {"title", "body"} of the questions before snapshot `row` is restored or deleted.
    Q_INVOKABLE QVariantMap restoreDialog(int row) const;
    Q_INVOKABLE void restore(int row);
    Q_INVOKABLE QVariantMap deleteDialog(int row) const;
    Q_INVOKABLE void remove(int row);

    QCoro::Task<> loadNow();
    QCoro::Task<> createNow(QString label, bool includeWorkspace);
    QCoro::Task<> restoreNow(Json record);
    QCoro::Task<> removeNow(Json record);

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    Json _at(int row) const;
    void _setBusy(bool busy);

    Json _snapshots = Json::array();
    QString _root;
    bool _loading = true;
    bool _busy = false;
    NewestReply _loads;
};

}  // namespace pavlune
