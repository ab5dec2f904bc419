#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include "ui/page_host/page_controller.h"
#include "ui/traces/trace_list_model.h"

namespace pavlune {

// "工作轨迹": the work traces the backend records ("distill" "traces"), newest first, read-only.
// A load shows the progress ring until its answer, so no second one starts meanwhile.
class TracesPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(pavlune::TraceListModel* traces READ traces CONSTANT)
public:
    explicit TracesPageController(PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    // "loading", "error", "empty" or "list".
    QString body() const;
    TraceListModel* traces() { return &_traces; }

    Q_INVOKABLE void reload() { load(); }
    QCoro::Task<> load();

signals:
    void changed();

private:
    static QString _failureText(const PageReply& reply);

    TraceListModel _traces;
    bool _loading = true;
    bool _running = false;
    QString _error;
};

}  // namespace pavlune
