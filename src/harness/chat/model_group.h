#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "harness/chat/remote_chat.h"
#include "harness/core/action_table.h"
#include "harness/core/backend_context.h"
#include "harness/core/json.h"

namespace pavlune {

// The "model_group" topic: one question put to up to six models at once, each answering on its own
// (a direct remote call, or an ordinary chat turn), then a moderator comparing the good answers.
// Every member brings its own key; no key is allowed to reach another member's address, the
// moderator, the reply, the events or the stored turns.
class ModelGroup {
public:
    static constexpr int kMaxMembers = 6;
    static constexpr int kPromptReplyLimit = 3000;
    static const QString kMemberSystem;
    static const QString kModeratorSystem;

    explicit ModelGroup(BackendContext context) : _context(std::move(context)), _remote(_context.network) {}

    // Answers {"ok", "replies", "succeeded", "synthesis", "synthesis_engine"}, or a refusal, or the
    // failure with "replies" when no member answered. Emits "model_group_result" on success.
    QCoro::Task<Json> _modelGroup(Json payload);
    void registerTopics(TopicTable& topics) {
        topics.add("model_group", [this](Json payload) { return _modelGroup(std::move(payload)); });
    }

    // The moderator's request: the question and the successful replies {"name", "reply"}, numbered.
    static QString moderatorPrompt(const QString& question, const Json& good);

    // Limits of the direct remote calls (shortened by tests).
    void setRemoteLimits(RemoteChat::Limits limits) { _remote.setLimits(limits); }

private:
    QCoro::Task<Json> _askMember(Json member, QString question);
    QCoro::Task<Json> _askRemote(Json member, QString question);
    QCoro::Task<Json> _askChatTurn(Json member, QString question);
    // {"synthesis", "synthesis_engine"}.
    QCoro::Task<Json> _synthesise(Json aggregator, QString prompt);
    QCoro::Task<Json> _synthesiseOnce(Json aggregator, QString prompt);

    BackendContext _context;
    RemoteChat _remote;
};

}  // namespace pavlune
