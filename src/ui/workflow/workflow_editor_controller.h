#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// The editor of one workflow: name, description, daily time and the ordered steps, all kept here
// until one save sends the whole workflow. The editor checks nothing itself; the backend's refusal
// is shown and everything typed stays.
class WorkflowEditorController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workflow page controller")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(QString schedule READ schedule WRITE setSchedule NOTIFY changed)
    // Rows: {"badge", "heading", "preview", "canUp", "canDown", "canDelete"}.
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString stepsTitle READ stepsTitle NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QStringList typeLabels READ typeLabels CONSTANT)
    Q_PROPERTY(QString help READ help CONSTANT)
public:
    WorkflowEditorController(std::optional<Json> opened, PageRequest request, QObject* parent = nullptr);

    QString title() const;
    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QString& description() const { return _desc; }
    void setDescription(const QString& description);
    const QString& schedule() const { return _schedule; }
    void setSchedule(const QString& schedule);
    QVariantList steps() const;
    QString stepsTitle() const;
    bool saving() const { return _saving; }
    QStringList typeLabels() const;
    QString help() const;
    const Json& stepList() const { return _steps; }

    Q_INVOKABLE void addStep();
    Q_INVOKABLE void move(int index, int delta);
    Q_INVOKABLE void removeStep(int index);
    // The step dialog's fields for step `index`: {"title", "fields"} as the form dialog takes them.
    Q_INVOKABLE QVariantMap stepDialog(int index) const;
    // The step dialog closed with "保存": its values by key.
    Q_INVOKABLE void updateStep(int index, const QVariantMap& values);
    Q_INVOKABLE void save();
    // The workflow as indented JSON, put on the clipboard.
    Q_INVOKABLE void copyJson();

    // The save request's payload as it is sent.
    Json savePayload() const;
    // What "复制 JSON" copies.
    QString json() const;
    QCoro::Task<> saveNow();

signals:
    void changed();
    void saved();
    void toast(const QString& text, bool error);

private:
    std::optional<Json> _opened;
    QString _name;
    QString _desc;
    QString _schedule;
    Json _steps = Json::array();
    bool _saving = false;
};

}  // namespace pavlune
