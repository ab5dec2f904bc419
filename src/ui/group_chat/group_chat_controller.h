#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include "services/model_registry.h"
#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The "model_group" request of one question to the ticked models, in registry order, with the
// first ticked cloud model as the moderator ("aggregator", left out when none is ticked).
Json groupChatPayload(const QString& question, const QList<ModelEntry>& entries, const QSet<QString>& ticked);

// The group chat page "多模型群聊": up to six of the registry's models answer one question each
// through "model_group", and a moderator writes a synthesis. Ticks, the question and the result
// last while the page is shown.
class GroupChatController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the group chat page's controller")
    // [{id, title, subtitle, ticked}], in registry order.
    Q_PROPERTY(QVariantList models READ models NOTIFY changed)
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // {shown, ok, error, synthesis, engine, replies: [{name, ok, text, meta}]}.
    Q_PROPERTY(QVariant result READ resultValue NOTIFY changed)
public:
    static constexpr int kMaxModels = 6;

    GroupChatController(ModelRegistry& registry, PageRequest request, QObject* parent = nullptr);

    QVariantList models() const;
    QString question() const { return _question; }
    void setQuestion(const QString& text);
    bool busy() const { return _actions.anyBusy(); }
    QVariantMap result() const;
    // The same untyped: QML reads its keys without a declared type.
    QVariant resultValue() const { return result(); }
    QStringList tickedIds() const;

    Q_INVOKABLE void tick(const QString& id, bool on);
    Q_INVOKABLE void ask();
    QCoro::Task<> sendNow();

signals:
    void changed();
    void questionChanged();
    // A notice for 4 s, replacing the one on screen.
    void toast(const QString& text);

private:
    QCoro::Task<> _request(Json payload);
    ActionGuard::Action _requestStep(Json payload);
    void _setFailure(const QString& text);

    QPointer<ModelRegistry> _registry;
    QString _question;
    QSet<QString> _ticked;
    std::optional<Json> _result;
    ActionGuard _actions;
};

}  // namespace pavlune
