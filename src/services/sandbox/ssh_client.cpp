/*
 * Runs an SSH connection through libssh on a thread of its own and offers it to the caller as
 * coroutines. SshClient stays on the caller's side: call queues a function for the SshWorker and
 * waits for its promise, up to a limit. Key, handshake, login and SFTP work is answered within
 * that function, while commands become jobs that a timer-driven pump reads until they end. Opening
 * follows a fixed order: key decoding, TCP connection, handshake with host key check, login. A
 * limit that runs out closes the whole client.
 */
#include "services/sandbox/ssh_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <map>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/signal_wait.h"
#include "harness/shell/shell_end_marker.h"
#include "services/sandbox/ssh_error.h"
#include "services/sandbox/ssh_known_hosts.h"
#include "services/sandbox/ssh_library.h"

namespace pavlune {

namespace {

// The pause between two rounds of pump; the timer runs only while there are jobs.
constexpr auto kPumpInterval = std::chrono::milliseconds(5);

// Loaded by `SshClient::open` before any connection has a worker.
const SshLibrary& libssh() {
    return SshLibrary::system();
}

// What the worker answers: a value or an error, one of the two. Errors travel as data because they
// have to cross from the worker's thread to the caller's, where call throws them.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<SshError> error;
};

// Shared because a QPromise cannot be copied, while the std::function that holds it has to be
// copyable.
template <typename T>
using PromisePtr = std::shared_ptr<QPromise<Outcome<T>>>;

template <typename T>
void settle(QPromise<Outcome<T>>& promise, Outcome<T> outcome) {
    // The result has to be added before finish, as a finished future takes no more results.
    promise.addResult(std::move(outcome));
    promise.finish();
}

// Runs `work` and settles `promise` with its value or its SshError.
template <typename T, typename Work>
void settleWith(QPromise<Outcome<T>>& promise, Work work) {
    Outcome<T> outcome;
    try {
        outcome.value.emplace(work());
    } catch (const SshError& error) {
        outcome.error = error;
    }
    settle(promise, std::move(outcome));
}

// Waits for a future without asking for a result that may not be there: a promise dropped by a
// worker that ended answers "closed".
template <typename T>
QCoro::Task<Outcome<T>> settled(QFuture<Outcome<T>> future) {
    // A QPromise destroyed unfinished cancels its future, which ends this wait too, only without a
    // result.
    co_await QFuture<void>(future);
    if (future.resultCount() == 0) {
        Outcome<T> closed;
        closed.error = SshError(SshError::Kind::closed, QStringLiteral("连接已关闭"));
        co_return closed;
    }
    co_return future.result();
}

void setTimeout(ssh_session session, std::chrono::milliseconds limit) {
    // libssh takes the limit in two options, whole seconds and the remaining microseconds: 1500 ms
    // become 1 and 500000.
    long seconds = long(limit.count() / 1000);
    long micros = long(limit.count() % 1000) * 1000;
    libssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    libssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

QString sessionError(ssh_session session) {
    return QString::fromUtf8(libssh().ssh_get_error(session));
}

// The standard texts of the SFTP status codes.
QString sftpStatusText(int code) {
    switch (code) {
        case SSH_FX_EOF:
            return QStringLiteral("End of file");
        case SSH_FX_NO_SUCH_FILE:
            return QStringLiteral("No such file");
        case SSH_FX_PERMISSION_DENIED:
            return QStringLiteral("Permission denied");
        case SSH_FX_FAILURE:
            return QStringLiteral("Failure");
        case SSH_FX_BAD_MESSAGE:
            return QStringLiteral("Bad message");
        case SSH_FX_NO_CONNECTION:
            return QStringLiteral("No connection");
        case SSH_FX_CONNECTION_LOST:
            return QStringLiteral("Connection lost");
        case SSH_FX_OP_UNSUPPORTED:
            return QStringLiteral("Operation unsupported");
        default:
            return QStringLiteral("Status ") + QString::number(code);
    }
}

// libssh asks for a passphrase only when the key is encrypted and none was given.
int notePassphraseRequest(const char*, char*, size_t, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    // Says that no passphrase is coming, so the import fails and the flag tells decodeKey why.
    return -1;
}

}  // namespace

// Lives on the connection's own thread and makes every libssh call of the connection there.
class SshWorker : public QObject {
    Q_OBJECT
public:
    // Runs on the caller's thread, before the worker is moved, and therefore only stores its
    // arguments.
    SshWorker(SshEndpoint endpoint, SshCredentials credentials, QString knownHostsPath)
        : _endpoint(std::move(endpoint)),
          _credentials(std::move(credentials)),
          _knownHostsPath(std::move(knownHostsPath)) {}

    ~SshWorker() override {
        // Frees the channels of single commands as well. Those of kept shells belong to _shells
        // and are freed just below, so each is freed once.
        failAll(SshError(SshError::Kind::closed, QStringLiteral("连接已关闭")));
        for (const auto& [id, channel] : _shells)
            libssh().ssh_channel_free(channel);
        // Channels, event and SFTP session all refer to the SSH session, so they have to go before
        // it.
        if (_events) {
            libssh().ssh_event_remove_session(_events, _session);
            libssh().ssh_event_free(_events);
        }
        if (_sftp)
            libssh().sftp_free(_sftp);
        if (_session) {
            libssh().ssh_disconnect(_session);
            libssh().ssh_free(_session);
        }
        // libssh leaves a socket it was given open.
        if (_fd >= 0)
            ::close(_fd);
        if (_key)
            libssh().ssh_key_free(_key);
    }

    // Decodes the key, before anything is sent to the server.
    void decodeKey() {
        if (_credentials.kind != SshCredentials::Kind::privateKey)
            return;
        const QByteArray pem = _credentials.secret.toUtf8();
        bool asked = false;
        // The first try gives no passphrase. If the callback was asked for one, the key is
        // encrypted and the stored passphrase gets its turn; if not, no passphrase would help.
        if (libssh().ssh_pki_import_privkey_base64(pem.constData(), nullptr, notePassphraseRequest, &asked,
                                                   &_key) == SSH_OK)
            return;
        // Cleared so that the destructor frees only a key that was really imported.
        _key = nullptr;
        if (!asked)
            throw SshError(SshError::Kind::keyUndecodable,
                           QStringLiteral("private key could not be decoded"));
        const QByteArray passphrase = _credentials.passphrase.toUtf8();
        // A missing passphrase and a wrong one end in the same error kind.
        if (passphrase.isEmpty() ||
            libssh().ssh_pki_import_privkey_base64(pem.constData(), passphrase.constData(), nullptr, nullptr,
                                                   &_key) != SSH_OK) {
            _key = nullptr;
            throw SshError(SshError::Kind::keyEncrypted, QStringLiteral("private key is encrypted"));
        }
    }

    // Runs the protocol handshake over the connected socket `fd` and checks the host key.
    QString handshake(int fd, std::chrono::milliseconds limit) {
        // The worker owns the descriptor from here on: the destructor closes it even when a later
        // step throws.
        _fd = fd;
        // libssh waits with poll() itself; the socket Qt opened is non-blocking.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        _session = libssh().ssh_new();
        if (!_session)
            throw SshError(SshError::Kind::handshake, QStringLiteral("out of memory"));
        const QByteArray host = _endpoint.host.toUtf8();
        const QByteArray user = _endpoint.user.toUtf8();
        const QByteArray knownHosts = _knownHostsPath.toUtf8();
        unsigned int port = unsigned(_endpoint.port);
        bool no = false;
        // Keeps libssh from reading the ssh configuration files of the machine, which could change
        // the settings made here.
        libssh().ssh_options_set(_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        // Host and port are needed although the socket is already connected, because the recorded
        // host key is looked up by them.
        libssh().ssh_options_set(_session, SSH_OPTIONS_HOST, host.constData());
        libssh().ssh_options_set(_session, SSH_OPTIONS_PORT, &port);
        libssh().ssh_options_set(_session, SSH_OPTIONS_USER, user.constData());
        libssh().ssh_options_set(_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
        // An empty list in place of the system-wide one, so that only the file given to this
        // worker decides which keys are known.
        libssh().ssh_options_set(_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        // Makes ssh_connect use the open socket instead of making a connection of its own.
        libssh().ssh_options_set(_session, SSH_OPTIONS_FD, &fd);
        setTimeout(_session, limit);
        if (libssh().ssh_connect(_session) != SSH_OK)
            throw SshError(SshError::Kind::handshake, sessionError(_session));
        _events = libssh().ssh_event_new();
        if (!_events || libssh().ssh_event_add_session(_events, _session) != SSH_OK)
            throw SshError(SshError::Kind::handshake, QStringLiteral("out of memory"));
        // Has to come before this method returns: authenticate follows it, and a changed key must
        // end the connection before a password is sent.
        checkHostKey();
        const char* banner = libssh().ssh_get_serverbanner(_session);
        return banner ? QString::fromUtf8(banner) : QString();
    }

    void authenticate(std::chrono::milliseconds limit) {
        // Replaces the limit of the handshake, which is still set on the session.
        setTimeout(_session, limit);
        int rc = SSH_AUTH_DENIED;
        switch (_credentials.kind) {
            case SshCredentials::Kind::password:
                // The user name was set as a session option before connecting, so none is passed
                // here or in the other two methods.
                rc = libssh().ssh_userauth_password(_session, nullptr,
                                                    _credentials.secret.toUtf8().constData());
                break;
            case SshCredentials::Kind::privateKey:
                rc = libssh().ssh_userauth_publickey(_session, nullptr, _key);
                break;
            case SshCredentials::Kind::none:
                rc = libssh().ssh_userauth_none(_session, nullptr);
                break;
        }
        if (rc == SSH_AUTH_SUCCESS)
            return;
        // This code covers both a login that went wrong on a live connection and a connection that
        // ended during it; the two get different error kinds.
        if (rc == SSH_AUTH_ERROR) {
            const SshError::Kind kind = libssh().ssh_is_connected(_session) ? SshError::Kind::authDenied
                                                                            : SshError::Kind::authAborted;
            throw SshError(kind, sessionError(_session));
        }
        // Other codes end here too, so a server that accepts this method but demands a second one
        // counts as a denial.
        throw SshError(SshError::Kind::authDenied, QStringLiteral("authentication denied"));
    }

    // Opens a channel for `command` and answers through `promise` once the command has ended.
    void startExec(const QString& command, PromisePtr<SshExecResult> promise) {
        ssh_channel channel = libssh().ssh_channel_new(_session);
        if (!channel || libssh().ssh_channel_open_session(channel) != SSH_OK) {
            // Taken before the calls below, which could replace the session's error text.
            const QString reason = sessionError(_session);
            if (channel)
                libssh().ssh_channel_free(channel);
            // A refused channel may be the first sign that the connection has ended.
            checkAlive();
            settle(*promise, Outcome<SshExecResult>{{}, SshError(SshError::Kind::channelRefused, reason)});
            return;
        }
        if (libssh().ssh_channel_request_exec(channel, command.toUtf8().constData()) != SSH_OK) {
            const QString reason = sessionError(_session);
            libssh().ssh_channel_free(channel);
            checkAlive();
            settle(*promise, Outcome<SshExecResult>{{}, SshError(SshError::Kind::channelRefused, reason)});
            return;
        }
        // Nobody can type into the command: it reads end-of-input instead of waiting.
        libssh().ssh_channel_send_eof(channel);
        // Shell -1 marks a channel that belongs to the job alone; pump or failAll frees it.
        addJob(Job{channel, {}, settler(std::move(promise)), -1, {}});
    }

    // Answers the id of a kept login shell that waits for a command: one left by an earlier
    // command, or a new one once its start-up files have run.
    void acquireShell(PromisePtr<int> promise) {
        // Takes the shell that became idle last. Shells that ended while waiting are dropped on
        // the way, and a new one is started only when none is left.
        while (!_idleShells.empty()) {
            const int id = _idleShells.back();
            // A shell handed out is missing from this list until its command has ended, so two
            // callers cannot get the same one.
            _idleShells.pop_back();
            ssh_channel channel = _shells.at(id);
            if (libssh().ssh_channel_is_open(channel) && !libssh().ssh_channel_is_eof(channel)) {
                settle(*promise, Outcome<int>{id, {}});
                return;
            }
            dropShell(id);
        }
        ssh_channel channel = libssh().ssh_channel_new(_session);
        if (!channel || libssh().ssh_channel_open_session(channel) != SSH_OK ||
            libssh().ssh_channel_request_shell(channel) != SSH_OK) {
            const QString reason = sessionError(_session);
            if (channel)
                libssh().ssh_channel_free(channel);
            checkAlive();
            settle(*promise, Outcome<int>{{}, SshError(SshError::Kind::channelRefused, reason)});
            return;
        }
        // Ids only count up, so the id of a dropped shell does not come to mean a newer one.
        const int id = ++_lastShell;
        // Registered before the first step, because startStep looks the channel up by id and drops
        // it there on failure.
        _shells[id] = channel;
        // What the start-up files print comes before the first frame and is dropped.
        const QByteArray frame = newFrame();
        // This step runs no command and only prints its frame, whose arrival shows that the shell
        // has begun to read its input. If the shell exits before that, pump drops it first and
        // then calls this function, which therefore finds the id gone.
        startStep(id, frameLine(frame, "0"), frame, [this, promise, id](Outcome<SshExecResult> done) {
            if (!done.error && !_shells.count(id))
                done.error = SshError(SshError::Kind::channelRefused, QStringLiteral("远端 shell 启动后即退出"));
            settle(*promise, Outcome<int>{done.error ? std::nullopt : std::optional<int>(id), done.error});
        });
    }

    // Runs `script` in the kept shell `id` as its own subshell, with nothing to read, and answers
    // what it printed and its exit status; the shell then waits for the next command.
    void runInShell(int id, const QString& script, PromisePtr<SshExecResult> promise) {
        const auto found = _shells.find(id);
        if (found == _shells.end()) {
            settle(*promise, Outcome<SshExecResult>{{}, SshError(SshError::Kind::closed, QStringLiteral("连接已关闭"))});
            return;
        }
        // Has to happen before the line is written; afterwards it could throw away the command's
        // own output.
        discardPending(found->second);
        const QByteArray frame = newFrame();
        // Quoted whole, so that no command text can leave the shell waiting for the rest of a line.
        const QByteArray line = "( eval " + ShellEndMarker::shellQuote(script).toUtf8() + " ) </dev/null; " +
                                frameLine(frame, "\"$?\"");
        auto answer = settler(std::move(promise));
        startStep(id, line, frame, [this, id, answer](Outcome<SshExecResult> done) {
            // A shell that ended during the script has already been dropped by pump and must not
            // return to the list. A live one returns before the answer goes out, so the caller's
            // next command can use it.
            if (!done.error && _shells.count(id))
                _idleShells.push_back(id);
            answer(std::move(done));
        });
    }

    QString realPath(const QString& path) {
        openSftp();
        char* resolved = libssh().sftp_canonicalize_path(_sftp, path.toUtf8().constData());
        if (!resolved)
            throwSftp();
        const QString text = QString::fromUtf8(resolved);
        // The string was allocated by libssh and has to be freed by libssh.
        libssh().ssh_string_free_char(resolved);
        return text;
    }

    QList<SftpEntry> listDir(const QString& path) {
        openSftp();
        sftp_dir dir = libssh().sftp_opendir(_sftp, path.toUtf8().constData());
        if (!dir)
            throwSftp();
        QList<SftpEntry> entries;
        while (sftp_attributes attributes = libssh().sftp_readdir(_sftp, dir)) {
            SftpEntry entry;
            entry.name = QString::fromUtf8(attributes->name);
            entry.isDir = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
            // Size and time are taken only when the server sent them, as the flags tell; otherwise
            // the entry keeps its initial values.
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
                entry.size = qint64(attributes->size);
            if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME)
                entry.mtime = qint64(attributes->mtime);
            entries << entry;
            libssh().sftp_attributes_free(attributes);
        }
        // sftp_readdir returns null both at the end and on an error, and only this call tells the
        // two apart. It has to come before sftp_closedir, which frees the handle.
        const bool complete = libssh().sftp_dir_eof(dir);
        libssh().sftp_closedir(dir);
        // A listing cut short is reported as a failure instead of being returned as if it were
        // whole.
        if (!complete)
            throwSftp();
        return entries;
    }

signals:
    // The connection ended on its own.
    void lost();

private:
    using Finish = std::function<void(Outcome<SshExecResult>)>;

    // A command on a channel of its own (shell -1), or one step of a kept shell: a line written to
    // it, ended by `frame` on both streams.
    struct Job {
        // Owned by the job when shell is -1, otherwise borrowed from _shells.
        ssh_channel channel;
        SshExecResult result;
        Finish finish;
        int shell;
        // Empty for a command on its own channel, whose end is told by the channel closing.
        QByteArray frame;
    };

    static Finish settler(PromisePtr<SshExecResult> promise) {
        return [promise](Outcome<SshExecResult> done) { settle(*promise, std::move(done)); };
    }

    // A text no command prints by chance.
    static QByteArray newFrame() {
        QByteArray random;
        // Four 32-bit numbers, each padded to eight hex digits, give 32 random digits. Each step
        // gets a new frame, so late output of an earlier step cannot end this one.
        for (int i = 0; i < 4; ++i)
            random += QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
        return "__PVA_STEP_" + random + "__";
    }

    // Prints `frame` and the step's status on a line of its own on standard output, then `frame` on
    // standard error.
    static QByteArray frameLine(const QByteArray& frame, const QByteArray& status) {
        // The first line break puts the frame on a line of its own even when the output does not
        // end with one; stepEnded removes it again. With status 0, standard output gets a line
        // break, the frame, 0 and a line break, while standard error gets the bare frame. The
        // final line break makes the shell run the line.
        return "printf '\\n%s%s\\n' '" + frame + "' " + status + "; printf '%s' '" + frame + "' >&2\n";
    }

    void addJob(Job job) {
        _jobs.push_back(std::move(job));
        // Created on first use because this runs on the worker's thread, and a QTimer has to be
        // started from the thread it lives on.
        if (!_pump) {
            _pump = new QTimer(this);
            connect(_pump, &QTimer::timeout, this, &SshWorker::pump);
        }
        if (!_pump->isActive())
            _pump->start(kPumpInterval);
    }

    void startStep(int id, const QByteArray& line, const QByteArray& frame, Finish finish) {
        ssh_channel channel = _shells.at(id);
        // A partial write counts as a failure. The shell would join the half line with the next
        // command, so it is dropped and not used again.
        if (libssh().ssh_channel_write(channel, line.constData(), uint32_t(line.size())) !=
            int(line.size())) {
            const QString reason = sessionError(_session);
            dropShell(id);
            checkAlive();
            finish(Outcome<SshExecResult>{{}, SshError(SshError::Kind::channelRefused, reason)});
            return;
        }
        addJob(Job{channel, {}, std::move(finish), id, frame});
    }

    // Output that arrived while the shell waited (a background job's) belongs to no command.
    static void discardPending(ssh_channel channel) {
        char buffer[4096];
        for (int stream : {0, 1}) {
            // Ends at 0, when nothing is waiting, and also on a negative result; an error shows up
            // again in the write that follows or in pump.
            while (libssh().ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, stream) > 0) {
            }
        }
    }

    void dropShell(int id) {
        // An unknown id is ignored. Otherwise the shell leaves both containers, so that neither
        // keeps an id whose channel has been freed.
        const auto found = _shells.find(id);
        if (found == _shells.end())
            return;
        libssh().ssh_channel_close(found->second);
        libssh().ssh_channel_free(found->second);
        _shells.erase(found);
        std::erase(_idleShells, id);
    }

    // Cuts a step's frames off its streams once both have arrived.
    static bool stepEnded(Job& job) {
        QByteArray& out = job.result.out;
        // The output "hi", line break, line break, frame, 0, line break has the frame at 4. The
        // line break at 3 is the frame's own, so the text is cut to 3 characters, "hi" with its
        // line break, and the status is 0.
        const qsizetype at = out.indexOf(job.frame);
        // The frame can arrive before the status behind it, so the closing line break is awaited
        // too; otherwise a status of 127 might be read as 1.
        const qsizetype lineEnd = at < 0 ? -1 : out.indexOf('\n', at + job.frame.size());
        // The two streams arrive independently, so the frame on one says nothing about whether the
        // other is complete.
        const qsizetype errAt = job.result.err.indexOf(job.frame);
        if (lineEnd < 0 || errAt < 0)
            return false;
        bool parsed = false;
        const int status = out.mid(at + job.frame.size(), lineEnd - at - job.frame.size()).toInt(&parsed);
        if (parsed)
            job.result.exitStatus = status;
        // The frame's own line break comes before it.
        out.truncate(at > 0 && out.at(at - 1) == '\n' ? at - 1 : at);
        job.result.err.truncate(errAt);
        return true;
    }

    void checkHostKey() {
        // The directory has to exist before libssh can record a key in the file.
        QDir().mkpath(QFileInfo(_knownHostsPath).absolutePath());
        switch (libssh().ssh_session_is_known_server(_session)) {
            case SSH_KNOWN_HOSTS_OK:
                return;
            case SSH_KNOWN_HOSTS_UNKNOWN:
            // Returned when the file does not exist yet, which is handled like a host not seen
            // before.
            case SSH_KNOWN_HOSTS_NOT_FOUND:
                // Trust on first use: the first key seen for this host and port is recorded.
                if (libssh().ssh_session_update_known_hosts(_session) != SSH_OK)
                    throw SshError(SshError::Kind::hostKey,
                                   QStringLiteral("无法记录主机密钥：") + sessionError(_session));
                return;
            case SSH_KNOWN_HOSTS_CHANGED:
            // The host is recorded with a key of another type. Accepting it as new would let a
            // server get round the recorded key by offering a different type.
            case SSH_KNOWN_HOSTS_OTHER:
                throw SshError(SshError::Kind::hostKeyChanged,
                               QStringLiteral("主机密钥与已记录的不同：") + _endpoint.host + ":" +
                                   QString::number(_endpoint.port) +
                                   QStringLiteral(" 现在出示的密钥指纹为 ") + serverFingerprint() +
                                   QStringLiteral("。已拒绝连接，未发送任何凭据；若确认主机已更换密钥，"
                                                  "请在设置中忘记该主机的密钥后重试。"));
            // An error while checking refuses the connection too, since nothing is then known
            // about the key.
            default:
                throw SshError(SshError::Kind::hostKey,
                               QStringLiteral("无法读取已记录的主机密钥：") + sessionError(_session));
        }
    }

    QString serverFingerprint() {
        ssh_key key = nullptr;
        // The fingerprint only serves the error text, so a key or hash that cannot be had gives an
        // empty string and the refusal stands.
        if (libssh().ssh_get_server_publickey(_session, &key) != SSH_OK)
            return {};
        unsigned char* hash = nullptr;
        size_t length = 0;
        QString text;
        if (libssh().ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
            text = SshKnownHosts::fingerprintOf(
                QByteArray(reinterpret_cast<const char*>(hash), qsizetype(length)));
            libssh().ssh_clean_pubkey_hash(&hash);
        }
        libssh().ssh_key_free(key);
        return text;
    }

    void openSftp() {
        // One SFTP session is opened at first use and serves the later calls.
        if (_sftp)
            return;
        _sftp = libssh().sftp_new(_session);
        if (!_sftp) {
            checkAlive();
            throw SshError(SshError::Kind::channelRefused, sessionError(_session));
        }
        if (libssh().sftp_init(_sftp) != SSH_OK) {
            const QString reason = sessionError(_session);
            libssh().sftp_free(_sftp);
            // Cleared so that the next call opens a new session and the destructor does not free
            // this one again.
            _sftp = nullptr;
            checkAlive();
            throw SshError(SshError::Kind::sftp, reason);
        }
    }

    [[noreturn]] void throwSftp() {
        const int code = libssh().sftp_get_error(_sftp);
        // A positive code is the server's own SFTP status. Without one the trouble lies in the
        // session, so its error text is used and the connection is checked.
        if (code > 0)
            throw SshError(SshError::Kind::sftpStatus, sftpStatusText(code), code);
        checkAlive();
        throw SshError(SshError::Kind::sftp, sessionError(_session));
    }

    // Tells the event loop when the connection has ended.
    void checkAlive() {
        // The flag lets the signal go out once, however many calls run into the same dead
        // connection.
        if (!_lost && !libssh().ssh_is_connected(_session)) {
            _lost = true;
            emit lost();
        }
    }

    // Moves what arrived on every running command into its result and settles the ended ones.
    void pump() {
        // A channel's reads stop looking at the connection once its output has ended, yet its exit
        // status and its close come after that, often in a later read: the connection is read here
        // for every channel, whether or not its output has ended.
        libssh().ssh_event_dopoll(_events, 0);
        char buffer[16384];
        // Advanced by hand, because ended jobs are erased during the walk. The finish functions
        // called in it settle a promise or touch the shell lists; one that added or removed jobs
        // would invalidate the iterator.
        for (auto it = _jobs.begin(); it != _jobs.end();) {
            // The server closes the channel after the exit status, once the command has ended.
            const bool ended = libssh().ssh_channel_is_closed(it->channel) ||
                               (it->shell >= 0 && libssh().ssh_channel_is_eof(it->channel));
            // The end was tested before the reads below. A close noticed only while reading is
            // left for the next round, so output that came with it is still collected.
            bool broken = false;
            for (int stream : {0, 1}) {
                QByteArray& sink = stream ? it->result.err : it->result.out;
                for (;;) {
                    const int n =
                        libssh().ssh_channel_read_nonblocking(it->channel, buffer, sizeof buffer, stream);
                    if (n > 0) {
                        sink.append(buffer, n);
                        continue;
                    }
                    // Nothing waiting or the end of the stream merely finishes this stream's
                    // round; only SSH_ERROR counts as broken.
                    broken = broken || n == SSH_ERROR;
                    break;
                }
            }
            // The channels share one connection, so an error on one fails every job. failAll
            // empties the list, which leaves the iterator invalid, hence the return.
            if (broken) {
                failAll(SshError(SshError::Kind::network, sessionError(_session)));
                checkAlive();
                return;
            }
            // Tested before the end of the channel: once both frames are there the step is
            // complete, even if the shell closed right after it.
            if (it->shell >= 0 && stepEnded(*it)) {
                Job job = std::move(*it);
                it = _jobs.erase(it);
                job.finish(Outcome<SshExecResult>{std::move(job.result), {}});
                continue;
            }
            if (!ended) {
                ++it;
                continue;
            }
            // A command's end, or a kept shell that ended within a step (the step gets its status).
            const int status = libssh().ssh_channel_get_exit_status(it->channel);
            // Negative when the server sent no status; the result then keeps its initial value.
            if (status >= 0)
                it->result.exitStatus = status;
            Job job = std::move(*it);
            it = _jobs.erase(it);
            // The shell is dropped before finish runs, because the functions given to startStep
            // look it up to learn whether it is still alive.
            if (job.shell >= 0) {
                dropShell(job.shell);
            } else {
                libssh().ssh_channel_close(job.channel);
                libssh().ssh_channel_free(job.channel);
            }
            job.finish(Outcome<SshExecResult>{std::move(job.result), {}});
        }
        if (_jobs.empty())
            _pump->stop();
    }

    void failAll(const SshError& error) {
        // Moved out first, so that _jobs is already empty while the answers go out and no job is
        // answered twice.
        std::vector<Job> jobs = std::move(_jobs);
        _jobs.clear();
        for (Job& job : jobs) {
            if (job.shell < 0)
                libssh().ssh_channel_free(job.channel);
            job.finish(Outcome<SshExecResult>{{}, error});
        }
    }

    SshEndpoint _endpoint;
    SshCredentials _credentials;
    QString _knownHostsPath;
    // Owned; closed in the destructor after the session that uses it has been freed.
    int _fd = -1;
    ssh_session _session = nullptr;
    ssh_event _events = nullptr;  // reads the connection without waiting
    ssh_key _key = nullptr;
    sftp_session _sftp = nullptr;
    std::vector<Job> _jobs;
    // The kept login shells by id, and those waiting for a command.
    std::map<int, ssh_channel> _shells;
    std::vector<int> _idleShells;
    int _lastShell = 0;
    QTimer* _pump = nullptr;
    bool _lost = false;
};

// The context object receives the worker's lost signal and goes with the client, so a signal still
// queued by then is not delivered.
SshClient::SshClient() : _thread(new QThread()), _context(std::make_unique<QObject>()) {}

SshClient::~SshClient() {
    close();
}

QCoro::Task<std::shared_ptr<SshClient>> SshClient::open(SshEndpoint endpoint, SshCredentials credentials,
                                                        QString knownHostsPath, SshClientLimits limits) {
    SshLibrary::system();  // a missing library fails here, as the caller's error
    std::shared_ptr<SshClient> client(new SshClient());
    const QString host = endpoint.host;
    const int port = endpoint.port;
    client->_worker = new SshWorker(std::move(endpoint), std::move(credentials), std::move(knownHostsPath));
    // Has to happen before the thread starts and before the first call, so that queued functions
    // run over there. An object with a parent could not be moved.
    client->_worker->moveToThread(client->_thread);
    // Deferred deletions are still carried out when a thread finishes, so the destructor makes its
    // libssh calls on the worker's own thread.
    QObject::connect(client->_thread, &QThread::finished, client->_worker, &QObject::deleteLater);
    // The thread object deletes itself as well, which lets close return without waiting for it.
    QObject::connect(client->_thread, &QThread::finished, client->_thread, &QObject::deleteLater);
    SshClient* self = client.get();
    QObject::connect(
        client->_worker, &SshWorker::lost, client->_context.get(), [self] { self->lost(); },
        Qt::QueuedConnection);
    client->_thread->start();
    // Has to be set before the first call, which refuses a client that is not open.
    client->_open = true;

    // Comes before the connection, so a bad key or passphrase is reported without reaching out to
    // the host.
    co_await client->decodeKey(limits.connect);

    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    // Waits for the connection or its failure; a refusal must not wait for the limit.
    const QDeadlineTimer deadline(limits.connect);
    // The signal also comes for steps in between, such as the host lookup, so the state is tested
    // again each time and the wait gets only the time that is left.
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        co_await signalWithin(&socket, &QAbstractSocket::stateChanged,
                              std::chrono::milliseconds(deadline.remainingTime()));
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        // Any state other than these two means the attempt was still under way when the deadline
        // passed.
        if (socket.state() != QAbstractSocket::UnconnectedState ||
            socket.error() == QAbstractSocket::SocketTimeoutError)
            throw SshError(SshError::Kind::timeout, QStringLiteral("操作超时"));
        throw SshError(SshError::Kind::network, socket.errorString());
    }
    // Two descriptors of the one socket: the worker's goes to libssh, ours can shut it down.
    const int workerFd = ::fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    client->_socket = ::fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // Closes only Qt's own descriptor. The duplicates keep the connection up, and Qt no longer
    // reads bytes meant for libssh.
    socket.abort();
    if (workerFd < 0 || client->_socket < 0) {
        // The worker has not taken this descriptor over yet, so it is closed here; close takes
        // care of the client's own.
        if (workerFd >= 0)
            ::close(workerFd);
        throw SshError(SshError::Kind::network, QString::fromLocal8Bit(strerror(errno)));
    }

    client->_serverVersion = co_await client->handshake(workerFd, limits.handshake);
    co_await client->authenticate(limits.auth);
    co_return client;
}

// The bool carries no information: call needs a value to return, and a failure arrives as an
// exception.
QCoro::Task<bool> SshClient::decodeKey(std::chrono::milliseconds limit) {
    return call<bool>(
        [](SshWorker& worker, PromisePtr<bool> promise) {
            settleWith(*promise, [&] {
                worker.decodeKey();
                return true;
            });
        },
        limit);
}

// The limit applies twice, as libssh's own timeout on the worker's thread and as the wait in call.
QCoro::Task<QString> SshClient::handshake(int workerFd, std::chrono::milliseconds limit) {
    return call<QString>(
        [workerFd, limit](SshWorker& worker, PromisePtr<QString> promise) {
            settleWith(*promise, [&] { return worker.handshake(workerFd, limit); });
        },
        limit);
}

QCoro::Task<bool> SshClient::authenticate(std::chrono::milliseconds limit) {
    return call<bool>(
        [limit](SshWorker& worker, PromisePtr<bool> promise) {
            settleWith(*promise, [&] {
                worker.authenticate(limit);
                return true;
            });
        },
        limit);
}

template <typename T, typename Work>
QCoro::Task<T> SshClient::call(Work work, std::chrono::milliseconds limit) {
    if (!_open)
        throw SshError(SshError::Kind::closed, QStringLiteral("连接已关闭"));
    auto promise = std::make_shared<QPromise<Outcome<T>>>();
    QFuture<Outcome<T>> future = promise->future();
    promise->start();
    // The worker is also the context: if it is deleted before the function runs, the function is
    // dropped with its promise, and settled answers that the connection is closed.
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, promise, work]() { work(*worker, promise); }, Qt::QueuedConnection);
    std::optional<Outcome<T>> outcome = co_await valueWithin(settled(future), limit);
    if (!outcome) {
        // A queued or blocked libssh call cannot be taken back, so the connection is given up as a
        // whole. Other commands running on it end as well.
        close();
        throw SshError(SshError::Kind::timeout, QStringLiteral("操作超时"));
    }
    if (outcome->error)
        throw *outcome->error;
    co_return std::move(*outcome->value);
}

QCoro::Task<SshExecResult> SshClient::exec(QString command, std::chrono::milliseconds limit) {
    // The command is captured by value, because the function runs later and on another thread.
    return call<SshExecResult>(
        [command](SshWorker& worker, PromisePtr<SshExecResult> promise) {
            worker.startExec(command, std::move(promise));
        },
        limit);
}

QCoro::Task<SshExecResult> SshClient::run(QString script, std::chrono::milliseconds limit,
                                          std::chrono::milliseconds startLimit) {
    // The start of a shell has a limit of its own, so slow start-up files do not use up the time
    // meant for the script.
    const int shell = co_await acquireShell(startLimit);
    co_return co_await runInShell(shell, std::move(script), limit);
}

QCoro::Task<int> SshClient::acquireShell(std::chrono::milliseconds limit) {
    return call<int>([](SshWorker& worker, PromisePtr<int> promise) { worker.acquireShell(std::move(promise)); },
                     limit);
}

QCoro::Task<SshExecResult> SshClient::runInShell(int shell, QString script, std::chrono::milliseconds limit) {
    return call<SshExecResult>(
        [shell, script](SshWorker& worker, PromisePtr<SshExecResult> promise) {
            worker.runInShell(shell, script, std::move(promise));
        },
        limit);
}

QCoro::Task<QString> SshClient::realPath(QString path, std::chrono::milliseconds limit) {
    return call<QString>(
        [path](SshWorker& worker, PromisePtr<QString> promise) {
            settleWith(*promise, [&] { return worker.realPath(path); });
        },
        limit);
}

QCoro::Task<QList<SftpEntry>> SshClient::listDir(QString path, std::chrono::milliseconds limit) {
    return call<QList<SftpEntry>>(
        [path](SshWorker& worker, PromisePtr<QList<SftpEntry>> promise) {
            settleWith(*promise, [&] { return worker.listDir(path); });
        },
        limit);
}

void SshClient::close() {
    // Reached from the destructor, from a limit that ran out and from lost, so a second call has
    // to do nothing.
    if (!_open)
        return;
    _open = false;
    // shutdown acts on the connection and not just on this descriptor, so a worker blocked on its
    // duplicate wakes up; closing alone would leave it waiting. The descriptor is still -1 when
    // opening failed before the connection stood.
    if (_socket >= 0) {
        ::shutdown(_socket, SHUT_RDWR);
        ::close(_socket);
        _socket = -1;
    }
    // The worker is deleted on its own thread once that thread's loop ends.
    _thread->quit();
}

void SshClient::lost() {
    // The signal is queued and can arrive after close; an end the client brought about itself is
    // not reported.
    if (!_open)
        return;
    // Comes before the handler, which thus meets a client that already refuses further calls.
    close();
    if (_onLost)
        _onLost();
}

}  // namespace pavlune

#include "ssh_client.moc"
