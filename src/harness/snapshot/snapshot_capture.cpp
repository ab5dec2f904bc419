#include "harness/snapshot/snapshot_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/core/confined_folder.h"
#include "harness/core/json_room.h"
#include "harness/core/time_util.h"
#include "harness/snapshot/sha256.h"
#include "harness/snapshot/snapshot_manifest.h"

namespace pavlune::snapshot {

namespace {

// Files stream through the digest in blocks of this size, so a capture's memory does not grow with
// the files it copies.
constexpr qsizetype kBlock = 1024 * 1024;
// Links to folders inside the data folder are followed; these bound what they can multiply.
constexpr int kDepthLimit = 64;
constexpr int kVisitLimit = 200000;
// How far a create looks for a free id after the one its clock gives.
constexpr int kIdAttempts = 1000;
// The manifest's text goes to its file through a buffer of this size as it is encoded: held whole,
// the text of 8,000 entries is one to two megabytes more at the create's peak.
constexpr size_t kManifestBlock = 64 * 1024;

using FolderKey = std::pair<dev_t, ino_t>;

// Text put into it is written to a descriptor a block at a time; a failed write throws, so a stream
// over it must let its exceptions through (std::ios::badbit).
class DescriptorOutput : public std::streambuf {
public:
    DescriptorOutput(int fd, QString path) : _fd(fd), _path(std::move(path)), _block(kManifestBlock) {
        _restart();
    }

    // Writes what is still held.
    void flush() {
        writeFully(_fd, pbase(), pptr() - pbase(), _path);
        _restart();
    }

protected:
    int_type overflow(int_type next) override {
        flush();
        if (!traits_type::eq_int_type(next, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(next);
            pbump(1);
        }
        return traits_type::not_eof(next);
    }

private:
    void _restart() { setp(_block.data(), _block.data() + _block.size()); }

    int _fd;
    QString _path;
    std::vector<char> _block;
};

// `manifest` as dump(2) gives it, written to `out` as it is encoded.
void writeManifest(int out, const Json& manifest, const QString& path) {
    DescriptorOutput buffer(out, path);
    std::ostream text(&buffer);
    text.exceptions(std::ios::badbit);
    text << std::setw(2) << manifest;
    buffer.flush();
}

FolderKey keyOf(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

// Whether a manifest cannot record `path`: its JSON text is longer than kPathLimit.
bool tooLongToRecord(const QString& path) {
    // Only a path that may be that long is encoded to find out.
    return path.size() * 6 > kPathLimit && qint64(Json(u8(path)).dump().size()) - 2 > kPathLimit;
}

bool isGone(const std::system_error& error) {
    const int code = error.code().value();
    return code == ENOENT || code == ENOTDIR;
}

[[noreturn]] void failWith(int error, const QString& path) {
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

class Capture {
public:
    Capture(const ConfinedFolder& root, const ConfinedFolder& target, const Limits& limits)
        : _root(root), _target(target), _limits(limits), _buffer(kBlock, Qt::Uninitialized) {
        // A link into the snapshots folder would copy the snapshots themselves, this one included.
        if (const std::optional<struct stat> snapshots = _root.status(QStringLiteral("snapshots")))
            _neverEntered = keyOf(*snapshots);
    }

    bool stopped() const { return _truncated || qsizetype(_files.size()) >= _limits.maxFiles; }
    bool truncated() const { return stopped(); }
    qint64 total() const { return _total; }
    Json takeFiles() { return std::move(_files); }
    QStringList takeRefused() { return std::move(_refused); }

    // One file to copy, at `path` relative to the data folder.
    void addFile(const QString& path, bool followLast) {
        if (stopped())
            return;
        if (tooLongToRecord(path)) {
            _refused << path;
            return;
        }
        FileHandle source;
        try {
            source = _root.open(path, O_RDONLY | O_NONBLOCK | (followLast ? 0 : O_NOFOLLOW));
        } catch (const ConfinementError&) {
            _refused << path;
            return;
        } catch (const std::system_error& error) {
            if (error.code().value() == ELOOP || error.code().value() == ENAMETOOLONG)
                _refused << path;
            else if (!isGone(error))
                throw;
            return;
        }
        struct stat status {};
        if (::fstat(source.get(), &status) != 0)
            failWith(errno, path);
        if (!S_ISREG(status.st_mode))
            return;
        if (_total + status.st_size > _limits.maxBytes) {
            _truncated = true;
            return;
        }
        _copy(source, path);
    }

    // Every file below the data folder `path`, links inside followed.
    void addFolder(const QString& path) {
        std::optional<struct stat> status;
        try {
            status = _root.status(path);
        } catch (const ConfinementError&) {
            _refused << path;
            return;
        }
        if (!isFolder(status))
            return;
        _ancestors.push_back(keyOf(*status));
        _addBelow(path);
        _ancestors.pop_back();
    }

    // Every plain file below the workspace `path`, links neither followed nor taken.
    void addWorkspace(const QString& path) {
        if (!isFolder(_root.status(path, false)))
            return;
        _root.walk(path, [&](const QString& below, const ConfinedEntry& entry) {
            if (entry.isFile())
                addFile(path + "/" + below, false);
            return !stopped();
        });
    }

private:
    void _addBelow(const QString& folder) {
        std::vector<ConfinedEntry> entries = _root.list(folder);
        std::sort(entries.begin(), entries.end(),
                  [](const ConfinedEntry& a, const ConfinedEntry& b) { return a.name < b.name; });
        for (const ConfinedEntry& entry : entries) {
            if (stopped() || ++_visits > kVisitLimit)
                return;
            const QString path = folder + "/" + entry.name;
            if (tooLongToRecord(path)) {
                _refused << path;
                continue;
            }
            struct stat status = entry.status;
            if (entry.isLink()) {
                try {
                    const std::optional<struct stat> target = _root.status(path);
                    if (!target)
                        continue;
                    status = *target;
                } catch (const ConfinementError&) {
                    _refused << path;
                    continue;
                } catch (const std::system_error& error) {
                    if (error.code().value() != ELOOP)
                        throw;
                    _refused << path;
                    continue;
                }
            }
            if (S_ISREG(status.st_mode)) {
                addFile(path, true);
            } else if (S_ISDIR(status.st_mode)) {
                const FolderKey key = keyOf(status);
                if (int(_ancestors.size()) >= kDepthLimit || key == _neverEntered ||
                    std::find(_ancestors.begin(), _ancestors.end(), key) != _ancestors.end())
                    continue;
                _ancestors.push_back(key);
                _addBelow(path);
                _ancestors.pop_back();
            }
        }
    }

    void _copy(const FileHandle& source, const QString& path) {
        const QString copy = "files/" + path;
        _target.makeFolders(QFileInfo(copy).path());
        // A fresh folder of this snapshot alone: O_EXCL keeps anything placed there meanwhile (a
        // link above all) from being written through.
        const FileHandle out = _target.open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        Sha256 digest;
        // The file may have grown since its length was read: what is copied must still fit.
        const qint64 budget = _limits.maxBytes - _total;
        qint64 copied = 0;
        for (;;) {
            const ssize_t got = ::read(source.get(), _buffer.data(), size_t(_buffer.size()));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                failWith(errno, path);
            }
            if (got == 0)
                break;
            copied += got;
            if (copied > budget) {
                _target.remove(copy);
                _truncated = true;
                return;
            }
            digest.add(_buffer.constData(), size_t(got));
            writeFully(out.get(), _buffer.constData(), got, copy);
        }
        Json& entry = _files.emplace_back(objectWithRoom(3));
        entry["path"] = u8(path);
        entry["size"] = copied;
        entry["sha256"] = digest.hex().toStdString();
        _total += copied;
    }

    const ConfinedFolder& _root;
    const ConfinedFolder& _target;
    Limits _limits;
    QByteArray _buffer;
    Json _files = Json::array();
    qint64 _total = 0;
    bool _truncated = false;
    QStringList _refused;
    std::vector<FolderKey> _ancestors;
    FolderKey _neverEntered{};
    int _visits = 0;
};

// Makes "snapshots/<id>" for the first id from `started` on that no other snapshot has.
QString makeOwnFolder(const ConfinedFolder& root, const QDateTime& started) {
    root.makeFolders(QStringLiteral("snapshots"));
    const FileHandle snapshots = root.open(QStringLiteral("snapshots"), O_PATH | O_DIRECTORY);
    for (int step = 0; step < kIdAttempts; ++step) {
        const QString id = idAt(started.addMSecs(step));
        if (::mkdirat(snapshots.get(), QFile::encodeName(id).constData(), 0777) == 0)
            return id;
        if (errno != EEXIST)
            failWith(errno, "snapshots/" + id);
    }
    failWith(EEXIST, "snapshots/" + idAt(started));
}

CaptureOutcome captureInto(const CaptureRequest& request) {
    const ConfinedFolder& root = *request.root;
    const QString id = makeOwnFolder(root, request.started);
    const QString folder = "snapshots/" + id;
    const ConfinedFolder target = root.folder(folder);
    Capture capture(root, target, request.limits);
    for (const char* name : kDataFiles)
        capture.addFile(QString::fromLatin1(name), true);
    for (const char* name : kDataFolders) {
        if (!capture.stopped())
            capture.addFolder(QString::fromLatin1(name));
    }
    if (request.includeWorkspace && !capture.stopped())
        capture.addWorkspace(QString::fromLatin1(kWorkspace));

    CaptureOutcome outcome;
    outcome.refused = capture.takeRefused();
    const bool truncated = capture.truncated();
    const qint64 total = capture.total();
    Json files = capture.takeFiles();
    if (files.empty()) {
        root.remove(folder);
        return outcome;
    }
    // One sync of the file system puts every copy on the disk before the manifest names them; a
    // sync per file would cost more than the copying.
    const FileHandle own = target.open(QString(), O_RDONLY | O_DIRECTORY);
    if (::syncfs(own.get()) != 0)
        failWith(errno, folder);
    const qint64 count = qint64(files.size());
    // Key by key into room for all nine: a braced list, or an object growing after "files", would
    // copy the 8,000 entries once more.
    Json& manifest = outcome.manifest;
    manifest = objectWithRoom(9);
    manifest["id"] = u8(id);
    manifest["label"] = u8(request.label);
    manifest["created_at"] = u8(localIsoMicrosNow());
    manifest["include_workspace"] = request.includeWorkspace;
    manifest["file_count"] = count;
    manifest["total_bytes"] = total;
    manifest["files"] = std::move(files);
    manifest["truncated"] = truncated;
    manifest["cloud"] = false;
    // Encoded straight into its file as it is written, durably: the text is never held whole.
    const QString name = QStringLiteral("manifest.json");
    outcome.identity =
        FileIdentity::of(target.replace(name, [&](int fd) { writeManifest(fd, manifest, name); }));
    return outcome;
}

}  // namespace

QString idAt(const QDateTime& time) {
    return "snap-" + time.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

CaptureOutcome capture(CaptureRequest request) {
    try {
        return captureInto(request);
    } catch (...) {
        CaptureOutcome failed;
        failed.error = std::current_exception();
        return failed;
    }
}

}  // namespace pavlune::snapshot
