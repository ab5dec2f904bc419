#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QVariantList>

#include "services/works_registry.h"
#include "ui/page_host/page_controller.h"
#include "ui/page_host/system_opener.h"

namespace pavlune {

class PersonaStore;

// "我的作品": the works found in the workspace folder and in the built-in sandbox folder. The scan
// reads many folders, so it runs on the thread pool; a rescan may start while one runs (pulling
// the list is not guarded) and only the newest one's list applies. The sub-pages' controllers
// are made here and go when their view is popped (`dispose`).
class WorksPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariantList works READ works NOTIFY changed)
public:
    WorksPageController(PersonaStore& settings, QString sandboxFolder, PathOpener opener, PageRequest request,
                        QObject* parent = nullptr);

    bool loading() const { return _loading; }
    // "loading", "error", "empty" or "list".
    QString body() const;
    const QString& error() const { return _error; }
    QString summary() const;
    // [{name, kind, tag, path, subtitle}] newest first.
    QVariantList works() const;
    const QList<PvaWork>& workList() const { return _works; }

    Q_INVOKABLE void rescan() { scan(); }
    // What a tap on a work opens: {page: "files" | "web", controller}, or {} after the notice
    // "未找到可打开的 HTML 文件" for a site whose page is gone.
    Q_INVOKABLE QVariantMap open(int index);
    // The preview of one file of a work's list.
    Q_INVOKABLE QObject* preview(const QString& path);
    // A sub-page's view was popped: its controller goes.
    Q_INVOKABLE void dispose(QObject* controller);

    QCoro::Task<> scan();

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    PersonaStore& _settings;
    QString _sandboxFolder;
    PathOpener _opener;
    NewestReply _scans;
    QList<PvaWork> _works;
    bool _loading = true;
    QString _error;
};

}  // namespace pavlune
