#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>

#include "services/works_registry.h"
#include "ui/page_host/page_controller.h"
#include "ui/page_host/system_opener.h"

namespace pavlune {

// The files of an app or script work, listed once as the page opens (off the event loop).
class WorkFilesController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the works page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
public:
    WorkFilesController(PvaWork work, PageRequest request, QObject* parent = nullptr);

    const QString& title() const { return _work.name; }
    const QString& folder() const { return _work.path; }
    bool loading() const { return _loading; }
    // [{path, title, subtitle}] in walk order.
    const QVariantList& files() const { return _files; }

    QCoro::Task<> load();

signals:
    void changed();

private:
    PvaWork _work;
    bool _loading = true;
    QVariantList _files;
};

// A website work: its page is opened with the desktop's default program, only when the user
// presses the button, and only while it is a regular file inside the work's folder.
class WorkWebController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the works page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
public:
    WorkWebController(PvaWork work, QString entryPath, PathOpener opener, PageRequest request,
                      QObject* parent = nullptr);

    const QString& title() const { return _work.name; }
    const QString& status() const { return _status; }
    bool opening() const { return _opening; }

    Q_INVOKABLE void openWithSystem() { open(); }
    QCoro::Task<> open();

    // The entry's real path when it is a regular file inside the real folder of its work; empty
    // otherwise (gone, a folder, or a link that leads out).
    static QString confinedEntry(const QString& entryPath, const QString& workFolder);

signals:
    void changed();

private:
    PvaWork _work;
    QString _entryPath;
    PathOpener _opener;
    QString _status;
    bool _opening = false;
};

// The read-only preview of one file, read once as the page opens (off the event loop).
class FilePreviewController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the works page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    FilePreviewController(QString path, PageRequest request, QObject* parent = nullptr);

    // The part of the path after its last "/".
    QString title() const;
    bool loading() const { return _loading; }
    const QString& text() const { return _text; }
    const QString& message() const { return _message; }

    QCoro::Task<> load();

signals:
    void changed();

private:
    QString _path;
    bool _loading = true;
    QString _text;
    QString _message;
};

}  // namespace pavlune
