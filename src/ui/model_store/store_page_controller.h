#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <optional>

#include "ui/page_host/newest_reply.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// One entry of the store's lists: a hub repository or a downloaded weight file.
struct StoreItem {
    QString id;  // hub path, or "file:" + the file name
    QString title;
    QString subtitle;
    QString category;
    QString owner;
    QStringList tags;
    QString downloads;
    QString size;
    bool downloaded = false;
    bool remote = false;
};

// The model store page "模型商店": the hub search (typed, debounced; only the newest search
// applies), the recommendation card by the machine's memory, the category filter and the local
// weight files. A tapped hub entry opens its files sheet.
class StorePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the store page's controller")
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(QString category READ category NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString onlineError READ onlineError NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList online READ online NOTIFY changed)
    Q_PROPERTY(QVariantList local READ local NOTIFY changed)
    // The shown hub entries followed by the shown local ones.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QString memoryLine READ memoryLine NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QVariantList recommendations READ recommendations NOTIFY changed)
    Q_PROPERTY(QString noFitText READ noFitText NOTIFY changed)
public:
    StorePageController(PageRequest request, QString hubHost, QObject* parent = nullptr);

    QString query() const { return _query; }
    QString category() const { return _category; }
    QStringList categories() const;
    bool loading() const { return _loading; }
    QString notice() const;
    QString onlineError() const { return _onlineError; }
    // What the body shows: "loading", "error", "empty" or "list".
    QString body() const;
    QString emptyText() const;
    QVariantList online() const { return _rows(_online, true); }
    QVariantList local() const { return _rows(_local, false); }
    QVariantList entries() const { return online() + local(); }
    QString memoryLine() const;
    QVariantList chips() const;
    QVariantList recommendations() const;
    QString noFitText() const;

    // The first search and the memory query; the view calls it once it is shown.
    Q_INVOKABLE void start();
    // The user changed the field: the search runs once the text rests.
    Q_INVOKABLE void queryEdited(const QString& text);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void setCategory(const QString& category);
    Q_INVOKABLE void pickMemory(double gb);
    Q_INVOKABLE void applyRecommend(int index);
    // The files sheet of a hub entry, owned by `owner`; null for an id that is not a shown hub entry.
    Q_INVOKABLE QObject* openFiles(const QString& id, QObject* owner);
    Q_INVOKABLE void dispose(QObject* controller);

    // One search: `quiet` keeps the spinner off (the refresh after a download).
    QCoro::Task<> search(bool quiet = false);
    QCoro::Task<> loadHardware();
    void setDebounce(std::chrono::milliseconds interval) { _debounce.setInterval(interval); }

signals:
    void queryChanged();
    void changed();

private:
    struct Outcome;
    QCoro::Task<Outcome> _hubSearch(NewestReply::Ticket ticket, QString query);
    QCoro::Task<> _localFiles(Outcome* outcome);
    QVariantList _rows(const QList<StoreItem>& items, bool counted) const;
    QList<StoreItem> _shown(const QList<StoreItem>& items) const;
    std::optional<double> _memory() const { return _pickedGb ? _pickedGb : _memoryGb; }

    QString _hubHost;
    QString _query;
    QString _category = QStringLiteral("全部");
    bool _loading = false;
    QString _info;
    QString _onlineError;
    QString _localError;
    QList<StoreItem> _online;
    QList<StoreItem> _local;
    QTimer _debounce;
    std::optional<double> _memoryGb;
    std::optional<double> _pickedGb;
    QHash<QString, int> _ggufCount;
    NewestReply _searches;
};

}  // namespace pavlune
