#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <functional>
#include <memory>

#include "harness/core/json.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class ExperienceLibrary;
class HarnessStore;

// The experience library page "经验库": patterns of the library in the data folder, search, imports
// from finished tickets and workflow runs, manual entries, reuse outcomes and adaptation to a new
// task. Adaptation asks the model the user selected: its parameters go with every "chat" request,
// so a configured model really answers instead of the built-in loop.
class ExperiencePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the experience page's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool searched READ searched NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QVariantList results READ results NOTIFY changed)
public:
    // The chat parameters of the model selected now ("api_base", "model", "model_kind", ...).
    using ModelParams = std::function<Json()>;

    // `store` null: the page shows the load failure.
    ExperiencePageController(HarnessStore* store, ModelParams modelParams, PageRequest request,
                             QObject* parent = nullptr);
    ~ExperiencePageController() override;

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool searched() const { return _searched; }
    const QString& error() const { return _error; }
    QVariantList entries() const;
    QVariantList results() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void search(const QString& text);
    // The search field's text changed: a blank text hides the results at once.
    Q_INVOKABLE void searchTextEdited(const QString& text);
    // "ticket" or "workflow".
    Q_INVOKABLE void importFrom(const QString& source);
    // The manual entry dialog's answer: `saved` false is a cancel.
    Q_INVOKABLE void addManual(bool saved, const QVariantMap& fields);
    Q_INVOKABLE QString outcomeTitle(int index) const;
    Q_INVOKABLE void recordOutcome(int index, bool success, const QString& notes);
    Q_INVOKABLE QString adaptTitle(int index) const;
    Q_INVOKABLE void adapt(int index, const QString& newTask);

    QCoro::Task<> adaptNow(QString id, QString newTask);
    // An import, done once the library's file holds it.
    QCoro::Task<> importNow(QString source);
    // What the library hands the model: the request with the selected model's parameters added.
    QCoro::Task<Json> askModel(Json request);

    // "1 / 0.6667" → "67".
    static QString percent(const Json& rate);

signals:
    void changed();
    void toast(const QString& text, bool error);
    // The adaptation plan: {title, engine, heuristic, line, note, plan, checklist, text (all of it)}.
    void planReady(const QVariantMap& plan);

private:
    void _refresh();
    // Runs one library call; a thrown failure becomes {ok: false, error}.
    Json _guarded(const std::function<Json()>& call);
    std::optional<Json> _entry(int index) const;

    HarnessStore* _store;
    ModelParams _modelParams;
    std::unique_ptr<ExperienceLibrary> _library;
    Json _entries = Json::array();
    Json _results = Json::array();
    QString _query;
    bool _loading = true;
    bool _busy = false;
    bool _searched = false;
    QString _error;
};

}  // namespace pavlune
