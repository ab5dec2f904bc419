#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "harness/core/json.h"

class QNetworkAccessManager;

namespace pavlune {

// One chat-completion call to a service that speaks the OpenAI chat-completions protocol.
struct RemoteChatRequest {
    QString apiBase;
    QString apiKey;  // empty for keyless services: no Authorization header is sent
    qint64 maxTokens = 2048;
    QString model;
    QString system;  // empty: no system message
    double temperature = 0.7;
    double topP = 0.9;
    QString userText;
    Json history = Json::array();  // prior {"role", "content"} messages, oldest first
};

struct RemoteChatResult {
    QString content;  // "" on failure
    QString error;    // "" on success
    bool ok = false;  // content is not empty
};

struct RemoteChatLimits {
    std::chrono::milliseconds head{std::chrono::seconds(90)};      // response head of the stream
    std::chrono::milliseconds silence{std::chrono::seconds(90)};   // longest pause within the stream
    std::chrono::milliseconds fallback{std::chrono::seconds(90)};  // the whole non-streamed exchange
};

// Calls a remote chat-completions service: streamed first, every content delta handed on as it
// arrives, and once more without streaming when the stream carried no content. Every outcome is a
// result; only a base address that is no URI throws.
class RemoteChat {
public:
    using DeltaSink = std::function<void(const QString& delta)>;

    using Limits = RemoteChatLimits;

    // Every attempt goes through `network`, the backend's one HTTP client, which must outlive this.
    explicit RemoteChat(QNetworkAccessManager& network, Limits limits = {})
        : _network(&network), _limits(limits) {}

    void setLimits(Limits limits) { _limits = limits; }

    // `onDelta` receives every non-empty content delta, in arrival order.
    QCoro::Task<RemoteChatResult> call(RemoteChatRequest request, DeltaSink onDelta = {}) const;

    // The text cut to its first 120 UTF-16 code units.
    static QString _brief(const QString& text);

    // The request body; `stream` selects the streamed form.
    static Json requestBody(const RemoteChatRequest& request, bool stream);

private:
    QCoro::Task<RemoteChatResult> _streamed(QUrl url, RemoteChatRequest request, DeltaSink onDelta) const;
    QCoro::Task<RemoteChatResult> _unstreamed(QUrl url, RemoteChatRequest request) const;

    QNetworkAccessManager* _network;
    Limits _limits;
};

}  // namespace pavlune
