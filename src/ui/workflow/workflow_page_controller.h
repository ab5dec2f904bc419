#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>
#include <QVariantMap>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// What the workflow page shows of the backend's replies; pure, so tests read them without a page.
namespace workflowRules {
// "3 步 · 说明 · 每日 08:30": the step count, the description and the daily time when present.
QString summaryOf(const Json& workflow);
// "最近：2026-05-01 09:30:12 · done", or "尚未运行".
QString lastRunOf(const Json& workflow);
// The result sheet of a run or batch reply: {"title", "error", "runs": [{"heading", "outputs":
// [{"ok", "label", "ms", "output"}]}]}. A batch that carried out failing runs says how many failed.
QVariantMap runSheet(const PageReply& reply);
// The history sheet of a "runs" reply: {"error", "rows": [{"done", "title", "subtitle"}]}; a refused
// reply gives its error instead of an empty history.
QVariantMap historySheet(const PageReply& reply);
// What an import of `text` stores, shown before it is sent: {"ok", "title", "text"} with every step's
// content in full, or {"ok": false, "error"} with the refusal the backend would give.
QVariantMap importPreview(const QString& text, const QString& now);
}  // namespace workflowRules

// The workflow page "自动化工作流": the stored workflows and the backend's templates, single and
// batch runs with their result sheet, the run history, imports shown before they are stored,
// deletion, and the editor for a new, an existing or a template's workflow.
class WorkflowPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Rows: {"name", "summary", "lastRun"}.
    Q_PROPERTY(QVariantList workflows READ workflows NOTIFY changed)
    // Rows: {"name", "description"}.
    Q_PROPERTY(QVariantList templates READ templates NOTIFY changed)
    Q_PROPERTY(QString groupTitle READ groupTitle NOTIFY changed)
public:
    explicit WorkflowPageController(PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QVariantList workflows() const;
    QVariantList templates() const;
    QString groupTitle() const;

    Q_INVOKABLE void load();
    // "运行「name」".
    Q_INVOKABLE QString runTitle(int row) const;
    // The run dialog's text: one line runs once, several lines run as a batch, one per line.
    Q_INVOKABLE void run(int row, const QString& text);
    Q_INVOKABLE void showRuns();
    Q_INVOKABLE QVariantMap importPreview(const QString& text) const;
    // After the preview was confirmed: the text exactly as typed.
    Q_INVOKABLE void importJson(const QString& text);
    // "删除工作流「name」？".
    Q_INVOKABLE QString deleteTitle(int row) const;
    Q_INVOKABLE void remove(int row);
    // The editor of workflow `row`, of template `templateRow`, or of a new workflow when both are
    // -1; owned by `owner`. A save reloads this page's list.
    Q_INVOKABLE QObject* openEditor(int row, int templateRow, QObject* owner);

    QCoro::Task<> loadNow();
    QCoro::Task<> runNow(Json workflow, QString text);
    QCoro::Task<> showRunsNow();
    QCoro::Task<> importNow(QString text);
    QCoro::Task<> removeNow(Json workflow);

signals:
    void changed();
    void toast(const QString& text, bool error);
    void runResult(const QVariantMap& sheet);
    void runsReady(const QVariantMap& sheet);

private:
    Json _workflowAt(int row) const;

    Json _workflows = Json::array();
    Json _templates = Json::array();
    bool _loading = true;
    NewestReply _loads;
};

}  // namespace pavlune
