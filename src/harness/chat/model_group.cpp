/*
 * Puts one question to several models at once and has a moderator sum up their answers.
 * _modelGroup checks the payload, starts one _askMember task per member and awaits them in payload
 * order; each asks a remote service directly or goes through a chat turn. The successful replies
 * form the moderator's prompt, and _synthesiseOnce chooses between the same two routes. A failing
 * member or moderator becomes text in the result instead of ending the call. One KeyMask gathers
 * the keys of the members and the aggregator and blanks them in replies, errors and the synthesis.
 */
#include "harness/chat/model_group.h"

#include <algorithm>
#include <vector>

#include "harness/chat/key_mask.h"
#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/time_util.h"

namespace pavlune {

namespace {

const char* kEmptyQuestion = "群聊问题为空";
const char* kNoMembers = "至少选择一个模型；每个成员需包含 name 与参数";
const char* kTooMany = "单次最多 6 个模型，避免并发过载";
const char* kNobodyAnswered = "所有模型均未能返回内容（详见 replies）";
const char* kMemberSession = "model-group";
const char* kSynthesisSession = "model-group-synthesis";
const char* kRemoteEngine = "remote-http";

// These caps apply to direct remote calls only; a question sent through a chat turn does not carry
// them.
constexpr qint64 kMemberMaxTokens = 1024;
constexpr qint64 kModeratorMaxTokens = 1200;

Json memberReply(const QString& name, bool ok, const QString& reply, const QString& engine,
                 const QString& error) {
    return {
        {"name", u8(name)}, {"ok", ok}, {"reply", u8(reply)}, {"engine", u8(engine)}, {"error", u8(error)}};
}

QString nameOf(const Json& member) {
    return textAt(member, "name", QStringLiteral("模型"));
}

// The first of "reply" and "error" of a chat turn's answer that is present, as text.
QString answerOf(const Json& turn) {
    // Only null is skipped: a "reply" that is present but empty still wins over "error".
    for (const char* key : {"reply", "error"}) {
        const Json value = valueAt(turn, key);
        if (!value.is_null())
            return textOf(value);
    }
    return {};
}

// A member that reports ok with a blank reply does not count, so the moderator never gets an empty
// answer to compare.
bool succeeded(const Json& reply) {
    return reply["ok"] == true && !qs(reply["reply"]).trimmed().isEmpty();
}

// One question to an OpenAI-compatible service named by `settings` ("api_base", "api_key", "model").
RemoteChatRequest remoteRequest(const Json& settings, const QString& system, qint64 maxTokens,
                                double temperature, const QString& userText) {
    RemoteChatRequest request;
    request.apiBase = textAt(settings, "api_base");
    request.apiKey = textAt(settings, "api_key");
    request.maxTokens = maxTokens;
    request.model = textAt(settings, "model");
    request.system = system;
    request.temperature = temperature;
    request.topP = 0.9;
    request.userText = userText;
    return request;
}

}  // namespace

const QString ModelGroup::kMemberSystem = QStringLiteral(
    "你是多模型群聊中的一员。独立回答用户问题，先给结论再给依据；不确定的内容明确标注，不要编造事实。");
const QString ModelGroup::kModeratorSystem = QStringLiteral("你是冷静、严谨的多模型讨论主持人。");

QCoro::Task<Json> ModelGroup::_modelGroup(Json payload) {
    const Json text = valueAt(payload, "text");
    // "prompt" is used only when "text" is null; a "text" that is present but blank leads to the
    // refusal below.
    const QString question = textOf(text.is_null() ? valueAt(payload, "prompt") : text).trimmed();
    if (question.isEmpty())
        co_return BackendCore::_err(QString::fromUtf8(kEmptyQuestion));
    const Json models = valueAt(payload, "models");
    if (!models.is_array() || models.empty())
        co_return BackendCore::_err(QString::fromUtf8(kNoMembers));
    // Counts the raw entries, so seven are refused even if one of them is not an object and would
    // be skipped later.
    if (models.size() > size_t(kMaxMembers))
        co_return BackendCore::_err(QString::fromUtf8(kTooMany));

    const Json aggregator = valueAt(payload, "aggregator");
    KeyMask mask;
    mask.add(textAt(aggregator, "api_key"));
    // Tasks start at once: every member is under way before the first one is awaited.
    std::vector<QCoro::Task<Json>> asked;
    for (const Json& member : models) {
        if (!member.is_object())
            continue;
        // Every key must be in the mask before the first reply is read, because a reply is blanked
        // against the keys of all members, not just its own.
        mask.add(textAt(member, "api_key"));
        asked.push_back(_askMember(member, question));
    }

    Json replies = Json::array();
    Json good = Json::array();
    for (QCoro::Task<Json>& task : asked) {
        Json reply = co_await task;
        // Blanked before the reply is copied into good, since the moderator's prompt is built from
        // there and may go to another service.
        reply["reply"] = u8(mask.apply(qs(reply["reply"])));
        reply["error"] = u8(mask.apply(qs(reply["error"])));
        if (succeeded(reply))
            good.push_back({{"name", reply["name"]}, {"reply", reply["reply"]}});
        replies.push_back(std::move(reply));
    }
    // Also reached when no entry was an object; "replies" is then an empty array.
    if (good.empty()) {
        Json failure = BackendCore::_err(QString::fromUtf8(kNobodyAnswered));
        failure["replies"] = std::move(replies);
        co_return failure;
    }

    Json synthesis = co_await _synthesise(aggregator, moderatorPrompt(question, good));
    // The event carries numbers only, no answer text. With three members of whom one failed it is
    // {"models": 3, "succeeded": 2}.
    const Json counts = {{"models", replies.size()}, {"succeeded", good.size()}};
    _context.emitEvent(QStringLiteral("model_group_result"), counts);
    co_return BackendCore::_ok({{"replies", replies},
                                {"succeeded", good.size()},
                                {"synthesis", u8(mask.apply(qs(synthesis["synthesis"])))},
                                {"synthesis_engine", synthesis["synthesis_engine"]}});
}

QString ModelGroup::moderatorPrompt(const QString& question, const Json& good) {
    QString prompt = QStringLiteral("用户问题：") + question + QStringLiteral("\n");
    prompt +=
        QStringLiteral("以下是 ") + QString::number(good.size()) + QStringLiteral(" 个模型的独立回答：\n");
    int number = 0;
    for (const Json& answer : good) {
        QString reply = qs(answer["reply"]);
        // Bounds the prompt: a reply of 3,500 UTF-16 code units is cut to 3,000 plus the ellipsis,
        // so six replies add at most 18,006.
        if (reply.size() > kPromptReplyLimit)
            reply = reply.left(kPromptReplyLimit) + QStringLiteral("…");
        prompt += QStringLiteral("【") + QString::number(++number) + QStringLiteral(". ") +
                  qs(answer["name"]) + QStringLiteral("】\n") + reply + QStringLiteral("\n");
    }
    prompt += QStringLiteral(
        "请作为主持人：先列出一致结论，再指出分歧与各自依据，最后给出你的裁决与仍不确定的部分；不要编造任何模"
        "型没说过的"
        "内容。\n");
    return prompt;
}

// Catches everything, for instance the exception RemoteChat throws on an invalid address.
// Otherwise awaiting this task in _modelGroup would throw and lose the replies of the other
// members.
QCoro::Task<Json> ModelGroup::_askMember(Json member, QString question) {
    const qint64 start = nowMicros();
    Json reply;
    try {
        // The direct call needs an address, a model, and either a key or "free" set to true. A
        // member with an address and model but neither of the last two goes through the chat turn.
        const bool remote = !textAt(member, "api_base").isEmpty() && !textAt(member, "model").isEmpty() &&
                            (!textAt(member, "api_key").isEmpty() || isTrueAt(member, "free"));
        if (remote)
            reply = co_await _askRemote(member, question);
        else
            reply = co_await _askChatTurn(member, question);
    } catch (...) {
        reply = memberReply(nameOf(member), false, {}, {}, currentErrorText());
    }
    // Set after the try block, so failed members carry a duration too. The members run side by
    // side, so their times overlap and do not add up to the length of the call.
    reply["ms"] = (nowMicros() - start) / 1000;
    co_return reply;
}

QCoro::Task<Json> ModelGroup::_askRemote(Json member, QString question) {
    const RemoteChatRequest request = remoteRequest(member, kMemberSystem, kMemberMaxTokens, 0.7, question);
    const RemoteChatResult result = co_await _remote.call(request);
    co_return memberReply(nameOf(member), result.ok, result.content, QString::fromUtf8(kRemoteEngine),
                          result.error);
}

// All members that take this route share one session id, which differs from the moderator's.
QCoro::Task<Json> ModelGroup::_askChatTurn(Json member, QString question) {
    // No address and no key: the turn answers with the member's local model file or the built-in loop.
    Json turn = {{"text", u8(question)},
                 {"system", u8(kMemberSystem)},
                 {"session_id", kMemberSession},
                 {"model_kind", u8(textAt(member, "model_kind", QStringLiteral("builtin")))}};
    const QString localPath = textAt(member, "local_model_path");
    if (!localPath.isEmpty())
        turn["local_model_path"] = u8(localPath);
    const Json answer = co_await _context.chat(turn);
    // Only an explicit false is a failure. An answer without "ok" passes here and is then judged
    // by its text in succeeded.
    const bool ok = valueAt(answer, "ok") != false;
    co_return memberReply(nameOf(member), ok, answerOf(answer), textAt(answer, "engine"),
                          ok ? QString() : textAt(answer, "error"));
}

// An exception becomes the synthesis text with an empty engine, so the caller still gets the
// members' replies and an ok result.
QCoro::Task<Json> ModelGroup::_synthesise(Json aggregator, QString prompt) {
    try {
        co_return co_await _synthesiseOnce(aggregator, prompt);
    } catch (...) {
        co_return Json{{"synthesis", u8(QStringLiteral("汇总失败：") + currentErrorText())},
                       {"synthesis_engine", ""}};
    }
}

QCoro::Task<Json> ModelGroup::_synthesiseOnce(Json aggregator, QString prompt) {
    // Unlike a member, the aggregator needs no key or "free" for the direct call: address and
    // model are enough, and without a key the request has no Authorization header.
    if (aggregator.is_object() && !textAt(aggregator, "api_base").isEmpty() &&
        !textAt(aggregator, "model").isEmpty()) {
        const RemoteChatRequest request =
            remoteRequest(aggregator, kModeratorSystem, kModeratorMaxTokens, 0.3, prompt);
        const RemoteChatResult result = co_await _remote.call(request);
        // A failed call does not throw; its error takes the place of the synthesis, while the
        // engine still names the remote service.
        const QString text = result.ok ? result.content : QStringLiteral("主持模型失败：") + result.error;
        co_return Json{{"synthesis", u8(text)}, {"synthesis_engine", kRemoteEngine}};
    }
    const Json turn = {{"text", u8(prompt)}, {"session_id", kSynthesisSession}};
    const Json answer = co_await _context.chat(turn);
    co_return Json{{"synthesis", u8(answerOf(answer))}, {"synthesis_engine", u8(textAt(answer, "engine"))}};
}

}  // namespace pavlune
