#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/chat/remote_chat.h"
#include "harness/core/async.h"
#include "harness/core/json.h"

namespace pavlune {

class TurnStream;

// Runs the "pva-shell" blocks of a remote model's answer: each command goes through the shell, its
// output is streamed and handed back to the model, which continues; at most three rounds.
class ShellRounds {
public:
    // Runs one command in a working folder and answers the shell result map
    // {"ok", "stdout", "error", "exit_code", "cwd", "cube", "real"}.
    using ShellRunner = std::function<QCoro::Task<Json>(QString command, QString cwd)>;

    static constexpr int kRoundLimit = 3;
    static const QString kFollowUpText;

    // `owner` watches the holder of `remote`: once it is gone, the rounds end after their wait.
    ShellRounds(const RemoteChat& remote, ShellRunner shell, TurnStream& stream, Lifeline::Watch owner)
        : _remote(remote), _shell(std::move(shell)), _stream(stream), _owner(std::move(owner)) {}

    // `settings` holds the turn's remote settings, its system text and its history; `reply` is the
    // main answer. Answers the final text: the answer, then per round its results and the model's
    // next reply.
    QCoro::Task<QString> resolve(RemoteChatRequest settings, QString reply);

    // The commands of the "pva-shell" blocks of `reply`, trimmed, in order (empty ones included).
    static QStringList blocksOf(const QString& reply);

    // What the shell tool tells the model about one result: {"ok", "content", "error"}.
    static Json toolOutcome(const Json& shellResult);

private:
    QCoro::Task<QString> _outputOf(QString command);

    const RemoteChat& _remote;
    ShellRunner _shell;
    TurnStream& _stream;
    Lifeline::Watch _owner;
};

}  // namespace pavlune
