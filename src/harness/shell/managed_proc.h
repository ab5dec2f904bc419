#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <memory>
#include <optional>

#include "harness/shell/system_shell.h"

namespace pavlune {

// A daemon child of the sandbox whose output grows while it runs. The handle owns the process;
// dropping the last handle kills it with everything it started.
class ManagedProc : public QObject {
    Q_OBJECT
public:
    // A daemon may print for days: only the newest output is kept.
    static constexpr qsizetype kKeptChars = 256 * 1024;

    ManagedProc();
    ~ManagedProc() override;

    // Launches `command` in the system shell in `dir` with the sandbox environment plus
    // `environment` (whose values win). `started` then tells whether it runs.
    void launch(const QString& command, const QString& dir, const QHash<QString, QString>& environment);
    // Completes true once the process runs, false when it could not start (`startError` says why).
    QCoro::Task<bool> started() { return SystemShell::started(&_process); }
    QString startError() const { return _process.errorString(); }

    // What was printed on standard output and standard error, in arrival order: everything, or the
    // newest kKeptChars characters once there was more.
    QString output() const { return _output; }
    // How many characters were printed before the first one `output` still holds.
    qint64 droppedChars() const { return _dropped; }
    bool running() const { return _running; }
    // The exit code once the process has ended; nothing before.
    std::optional<int> exitCode() const { return _exitCode; }
    // Ends the process with everything it started; completes once it has ended. No effect after.
    QCoro::Task<> kill();

signals:
    // The process printed more, or ended.
    void changed();

private:
    void append();
    void ended();

    QProcess _process;
    // Decodes both streams (merged in arrival order); a character split across reads is kept for
    // the next piece, bytes that are not UTF-8 become replacement characters.
    QStringDecoder _decoder{QStringDecoder::Utf8};
    QString _output;
    qint64 _dropped = 0;
    bool _running = true;
    std::optional<int> _exitCode;
};

// The backend's daemons by name. At most one runs under a name: starting another stops the earlier
// one first, so none is left running unseen.
class DaemonTable {
public:
    // Starts `command` in `dir` under `name`. Fails with StateError ("启动 shell 进程失败：" + the
    // reason) when the process cannot start.
    QCoro::Task<std::shared_ptr<ManagedProc>> start(QString name, QString command, QString dir,
                                                    QHash<QString, QString> environment);
    std::shared_ptr<ManagedProc> find(const QString& name) const { return _daemons.value(name); }

private:
    QHash<QString, std::shared_ptr<ManagedProc>> _daemons;
};

}  // namespace pavlune
