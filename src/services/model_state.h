#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class BackendClient;
struct BridgeEnvelope;

// The client's view of the backend's active local model: the base, chat and adapter files, the
// quantisation read from the file name, the route and the routing strategy.
class ModelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString base READ base NOTIFY changed)
    Q_PROPERTY(QString chat READ chat NOTIFY changed)
    Q_PROPERTY(QString adapter READ adapter NOTIFY changed)
    Q_PROPERTY(QString quantization READ quantization NOTIFY changed)
    Q_PROPERTY(QString route READ route NOTIFY changed)
    Q_PROPERTY(QString strategy READ strategy NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    static constexpr const char* kDefaultQuantization = "Q4_K_M";

    explicit ModelState(QObject* parent = nullptr) : QObject(parent) {}

    // Asks the backend for the active model (rpc "active"); any failure leaves the state as it is.
    QCoro::Task<> load(BackendClient& client);
    // Fills the fields from an "active" reply and notifies.
    void loadFromJson(const Json& map);

    const QString& base() const { return _base; }
    const QString& chat() const { return _chat; }
    const QString& adapter() const { return _adapter; }
    const QString& quantization() const { return _quantization; }
    const QString& route() const { return _route; }
    const QString& strategy() const { return _strategy; }
    QString summary() const;
    QString toString() const { return QStringLiteral("ModelState(") + summary() + ")"; }

    // The quantisation tag in a weight file's name, "Q4_K_M" when it carries none.
    static QString quantizationFromPath(const QString& path);

signals:
    void changed();

private:
    QCoro::Task<> _take(QCoro::Task<BridgeEnvelope> request);

    QString _base;
    QString _chat;
    QString _adapter;
    QString _quantization = QString::fromLatin1(kDefaultQuantization);
    QString _route = QStringLiteral("local_gguf");
    QString _strategy = QStringLiteral("complexity_cost_latency_privacy");
};

}  // namespace pavlune
