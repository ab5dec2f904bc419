/*
 * Runs the shell commands a model writes into its reply and feeds their output back until a reply
 * holds no runnable command, a call fails or the rounds are used up. resolve() drives the loop:
 * blocksOf() extracts commands, _outputOf() runs each and words the result through toolOutcome(),
 * and the results go to the stream, the final text and the conversation for the next remote call.
 * Commands run one after another, so their outputs keep the order of the blocks.
 */
#include "harness/chat/shell_rounds.h"

#include <QRegularExpression>

#include "harness/chat/turn_stream.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"

namespace pavlune {

namespace {

constexpr int kCommandEventLimit = 200;
constexpr int kOutputLimit = 6000;

const QRegularExpression& shellCallBlock() {
    // The lazy group stops at the first closing fence, so two blocks in one reply give two matches
    // instead of one that swallows the text between them. A block whose closing fence is absent
    // does not match.
    static const QRegularExpression pattern(QStringLiteral("```pva-shell\\s*\\n([\\s\\S]*?)```"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

const QString ShellRounds::kFollowUpText = QStringLiteral(
    "以上是你刚才在沙箱里执行命令的真实输出。请据此继续完成任务并给出最终回答；如无必要，不要重复执行相同命令"
    "，也不要再输出 "
    "pva-shell 代码块。");

QStringList ShellRounds::blocksOf(const QString& reply) {
    QStringList commands;
    auto matches = shellCallBlock().globalMatch(reply);
    while (matches.hasNext())
        commands << matches.next().captured(1).trimmed();
    return commands;
}

Json ShellRounds::toolOutcome(const Json& result) {
    const QString stdoutText = textAt(result, "stdout");
    // Output counts even when the command failed: ok false, real true, exit_code 1 and stdout "a"
    // become "[真实 shell（exit 1）]", a newline and "a", so the model sees both the text and the exit
    // code.
    if (valueAt(result, "ok") == true || !stdoutText.isEmpty()) {
        QString content =
            QStringLiteral("[") +
            (valueAt(result, "real") == true ? QStringLiteral("真实 shell") : QStringLiteral("内置解释器"));
        const Json exitCode = valueAt(result, "exit_code");
        if (!exitCode.is_null())
            content += QStringLiteral("（exit ") + textOf(exitCode) + QStringLiteral("）");
        content += QStringLiteral("]\n");
        if (stdoutText.isEmpty()) {
            content += QStringLiteral("(无输出)");
        } else if (stdoutText.size() > kOutputLimit) {
            content += stdoutText.left(kOutputLimit) + QStringLiteral("\n…（输出已截断）");
        } else {
            content += stdoutText;
        }
        return {{"ok", true}, {"content", u8(content)}, {"error", ""}};
    }
    const QString error = textAt(result, "error");
    return {{"ok", false},
            {"content", ""},
            {"error", u8(error.isEmpty() ? QStringLiteral("shell 执行失败") : error)}};
}

QCoro::Task<QString> ShellRounds::_outputOf(QString command) {
    Json outcome;
    if (!_shell) {
        outcome = toolOutcome({{"ok", false}, {"error", "shell 工具不可用"}});
    } else {
        try {
            outcome = toolOutcome(co_await _shell(command, QStringLiteral(".")));
        } catch (...) {
            // A tool never fails its caller: the failure is the command's output.
            outcome = toolOutcome({{"ok", false}, {"error", u8(currentErrorText())}});
        }
    }
    // Each path above goes through toolOutcome(), so "ok", "content" and "error" are present here.
    if (outcome["ok"] == true)
        co_return textAt(outcome, "content");
    co_return QStringLiteral("执行失败：") + textAt(outcome, "error");
}

QCoro::Task<QString> ShellRounds::resolve(RemoteChatRequest settings, QString reply) {
    QString finalText = reply;
    Json conversation = settings.history.is_array() ? settings.history : Json::array();
    // `current` is only the latest reply, the one searched for commands; `finalText` accumulates
    // everything. Searching finalText instead would run earlier commands again.
    QString current = reply;
    // With a limit of 3, commands in the third follow-up reply stay as text and are not run.
    for (int round = 1; round <= kRoundLimit; ++round) {
        const QStringList commands = blocksOf(current);
        QString lines;
        bool ran = false;
        for (const QString& command : commands) {
            if (command.isEmpty())
                continue;
            // Only the status event gets the shortened command; the shell receives it whole.
            Json status = {{"phase", "shell"}, {"command", u8(command.left(kCommandEventLimit))}};
            _stream.status(std::move(status));
            const QString output = co_await _outputOf(command);
            // The owner may vanish while the command runs, so this check comes before members are
            // used again.
            ensureAlive(_owner);
            lines += QStringLiteral("命令 `") + command + QStringLiteral("` 的真实输出：\n") + output +
                     QStringLiteral("\n");
            ran = true;
        }
        // A reply whose blocks are all empty ends here too, without another remote call.
        if (!ran)
            break;

        const QString block = QStringLiteral("\n\n【沙箱执行结果（真实）】\n") + lines + QStringLiteral("\n");
        finalText += block;
        _stream.token(block);
        conversation.push_back({{"role", "assistant"}, {"content", u8(current + block)}});

        RemoteChatRequest followUp = settings;
        followUp.userText = kFollowUpText;
        followUp.history = conversation;
        TurnStream* stream = &_stream;
        RemoteChat::DeltaSink onDelta = [stream](QString delta) {
            stream->countDelta();
            stream->token(delta);
        };
        const RemoteChatResult next = co_await _remote.call(followUp, std::move(onDelta));
        ensureAlive(_owner);
        // The follow-up text joins the conversation only after the call, because the request
        // already carries it as userText; added earlier, it would also stand in followUp.history.
        conversation.push_back({{"role", "user"}, {"content", u8(kFollowUpText)}});
        current = next.ok ? next.content
                          : QStringLiteral("（工具结果回灌后推理失败：") + next.error + QStringLiteral("）");
        finalText += current;
        if (!next.ok)
            break;
    }
    co_return finalText;
}

}  // namespace pavlune
