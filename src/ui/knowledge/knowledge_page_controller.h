#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// The knowledge page "私有知识库": the libraries with their switches, the open library's documents
// and snapshots, ingestion of files, pasted text and web pages, and the search. Every change is
// one "knowledge_base" request followed by a fresh read of what it touched; every failure is told.
class KnowledgePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString librariesTitle READ librariesTitle NOTIFY changed)
    // Rows: {"name", "subtitle", "enabled"}.
    Q_PROPERTY(QVariantList libraries READ libraries NOTIFY changed)
    // Empty while no library is open.
    Q_PROPERTY(QString openTitle READ openTitle NOTIFY changed)
    // Rows: {"name", "subtitle"}.
    Q_PROPERTY(QVariantList documents READ documents NOTIFY changed)
    // Rows, newest first: {"text"}.
    Q_PROPERTY(QVariantList snapshots READ snapshots NOTIFY changed)
    Q_PROPERTY(QString hitsTitle READ hitsTitle NOTIFY changed)
    // Rows: {"heading", "snippet"}.
    Q_PROPERTY(QVariantList hits READ hits NOTIFY changed)
    // Where the file picker opens.
    Q_PROPERTY(QUrl documentsFolder READ documentsFolder CONSTANT)
public:
    explicit KnowledgePageController(PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QString librariesTitle() const;
    QVariantList libraries() const;
    QString openTitle() const;
    QVariantList documents() const;
    QVariantList snapshots() const;
    QString hitsTitle() const;
    QVariantList hits() const;
    const std::optional<QString>& selected() const { return _selected; }
    QUrl documentsFolder() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void search(const QString& query);
    Q_INVOKABLE void createLibrary(const QString& name, const QString& description);
    Q_INVOKABLE void toggle(int row, bool enabled);
    // {"title", "body"} of the confirmation before library `row` goes.
    Q_INVOKABLE QVariantMap deleteLibraryDialog(int row) const;
    Q_INVOKABLE void deleteLibrary(int row);
    // Local files (paths or file URLs), one request each, in order.
    Q_INVOKABLE void ingestFiles(const QStringList& files);
    Q_INVOKABLE void ingestText(const QString& title, const QString& text);
    Q_INVOKABLE void ingestUrl(const QString& url);
    Q_INVOKABLE void snapshot();
    // {"title", "body"} of the confirmation before snapshot `row` (newest first) is restored.
    Q_INVOKABLE QVariantMap restoreDialog(int row) const;
    Q_INVOKABLE void restore(int row);
    // {"title", "body"} of the confirmation before document `row` goes.
    Q_INVOKABLE QVariantMap deleteDocDialog(int row) const;
    Q_INVOKABLE void deleteDoc(int row);

    QCoro::Task<> loadNow();
    QCoro::Task<> openNow(QString id);
    QCoro::Task<> searchNow(QString query);
    QCoro::Task<> createNow(QString name, QString description);
    QCoro::Task<> toggleNow(QString id, bool enabled);
    QCoro::Task<> deleteLibraryNow(QString id);
    QCoro::Task<> ingestFilesNow(QStringList files);
    QCoro::Task<> ingestTextNow(QString title, QString text);
    QCoro::Task<> ingestUrlNow(QString url);
    QCoro::Task<> snapshotNow();
    QCoro::Task<> restoreNow(Json entry);
    QCoro::Task<> deleteDocNow(QString id);

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    // Sends one change; true when it succeeded and the page still shows. A refusal or failure is
    // told with `fallback` (alone for a refusal without text, before the failure's own text).
    QCoro::Task<std::optional<PageReply>> _change(Json payload, QString fallback);
    QCoro::Task<> _reloadAfterChange(QString library);
    Json _entryAt(const Json& list, int row) const;
    Json _snapshotAt(int row) const;

    Json _libraries = Json::array();
    Json _documents = Json::array();
    Json _snapshots = Json::array();
    Json _hits = Json::array();
    std::optional<QString> _selected;
    bool _loading = true;
    NewestReply _loads;
    NewestReply _opens;
};

}  // namespace pavlune
