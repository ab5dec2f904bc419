#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"

namespace pavlune {

// The distilled models page "蒸馏模型管理": the weight files and knowledge packs in the data
// folder's "models", their details, rename and delete through "distill", and for weight files the
// split into parts and the five-question benchmark of the local model (one at a time).
class ModelsPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the models page's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(bool benching READ benching NOTIFY changed)
    Q_PROPERTY(pavlune::PageRegistry* pages READ pages CONSTANT)
public:
    ModelsPageController(PageRequest request, QString modelsFolder, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QString error() const { return _error; }
    // "loading", "error", "empty" or "list".
    QString body() const;
    QString summary() const;
    QVariantList entries() const;
    bool benching() const { return _actions.busy(kBench); }
    // The registry that opens the training settings ("去训练设置"); none opens its titled placeholder.
    PageRegistry* pages() const { return _pages; }
    void setPages(PageRegistry* pages) { _pages = pages; }

    Q_INVOKABLE void reload() { load(); }
    // The rename dialog of an entry: {title, label, prefill}.
    Q_INVOKABLE QVariant renameDialog(int index) const;
    Q_INVOKABLE void rename(int index, const QString& typed);
    // The delete confirmation of an entry: {title, body}.
    Q_INVOKABLE QVariant deleteDialog(int index) const;
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void detail(int index);
    // The split dialog's count text; anything but 2..10 cancels silently.
    Q_INVOKABLE void split(int index, const QString& countText);
    Q_INVOKABLE void bench(int index);

    QCoro::Task<> load();
    QCoro::Task<> renameNow(Json entry, QString typed);
    QCoro::Task<> removeNow(Json entry);
    QCoro::Task<> detailNow(Json entry);
    QCoro::Task<> splitNow(Json entry, int count);
    QCoro::Task<> benchNow(Json entry);

signals:
    void changed();
    void toast(const QString& text, bool error);
    // A dialog of text sections: [{heading, text}, …].
    void detailReady(const QString& title, const QVariantList& sections);
    void splitDone(const QString& text);
    // The benchmark's result: the score line and the rows [{q, a, r}, …].
    void benchDone(const QString& title, const QString& score, const QVariantList& rows);

private:
    static inline const QString kBench = QStringLiteral("bench");
    std::optional<Json> _entry(int index) const;
    ActionGuard::Action _benchAction(Json entry);
    void _showToast(const QString& text, bool error);

    QString _modelsFolder;
    PageRegistry* _pages = nullptr;
    QList<Json> _entries;
    bool _loading = true;
    QString _error;
    QString _benchName;
    ActionGuard _actions;
};

}  // namespace pavlune
