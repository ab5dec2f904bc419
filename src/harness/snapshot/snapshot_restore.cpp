#include "harness/snapshot/snapshot_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <utility>

#include "harness/core/confined_folder.h"
#include "harness/snapshot/sha256.h"

namespace pavlune::snapshot {

namespace {

// Copies stream through the digest in blocks of this size.
constexpr size_t kBlock = 1024 * 1024;

QString systemText(const std::system_error& error) {
    return QString::fromLocal8Bit(error.code().message());
}

// Whether the file for `path` may go in place: not when a link on the way, or the link at `path`
// itself, leads out of the data folder (`error` is then set). A link inside is replaced by the file.
bool mayReplace(const ConfinedFolder& root, const QString& path, QString& error) {
    try {
        const std::optional<struct stat> status = root.status(path, false);
        if (status && S_ISLNK(status->st_mode))
            root.status(path);
        return true;
    } catch (const ConfinementError&) {
        error = path + QStringLiteral("：目标链接越界，拒绝恢复");
    } catch (const std::system_error& failure) {
        error = path + "：" + systemText(failure);
    }
    return false;
}

// The copy `path` below the snapshot's files, open for reading; nothing, with `error` set, when it
// is missing, not a plain file or behind a link leading out.
FileHandle openCopy(const ConfinedFolder* files, const QString& path, QString& error) {
    const QString missing = path + QStringLiteral("：快照文件缺失");
    if (!files) {
        error = missing;
        return FileHandle();
    }
    FileHandle copy;
    try {
        copy = files->open(path, O_RDONLY | O_NONBLOCK);
    } catch (const ConfinementError&) {
        error = path + QStringLiteral("：快照文件链接越界，拒绝恢复");
        return FileHandle();
    } catch (const std::system_error& failure) {
        const int code = failure.code().value();
        if (code == ENOENT || code == ENOTDIR)
            error = missing;
        else if (code == ELOOP)
            error = path + QStringLiteral("：快照文件链接越界，拒绝恢复");
        else
            throw;
        return FileHandle();
    }
    struct stat status {};
    if (::fstat(copy.get(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    if (!S_ISREG(status.st_mode)) {
        error = missing;
        return FileHandle();
    }
    // A second name (a hard link) needs no path out of the data folder: its content may be that of
    // a file anywhere on the same disk.
    if (status.st_nlink > 1) {
        error = path + QStringLiteral("：快照文件链接越界，拒绝恢复");
        return FileHandle();
    }
    return copy;
}

enum class Copied { Matching, Differs, OverBudget };

// Streams `from` into `to` through SHA-256, at most `budget` bytes; `copied` grows by what was read.
Copied streamCopy(int from, int to, const QString& path, const QString& sha256, qint64 budget, qint64& copied,
                  std::vector<char>& block) {
    Sha256 digest;
    qint64 read = 0;
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), path.toStdString());
        }
        if (got == 0)
            break;
        read += got;
        if (read > budget)
            return Copied::OverBudget;
        digest.add(block.data(), size_t(got));
        writeFully(to, block.data(), got, path);
    }
    copied += read;
    return digest.hex() == sha256.toLatin1() ? Copied::Matching : Copied::Differs;
}

}  // namespace

StagedRestore stageRestore(std::shared_ptr<const ConfinedFolder> root, std::shared_ptr<const ConfinedFolder> files,
                           std::vector<RestoreItem> items, Limits limits, FileBatch::Watch watch) {
    StagedRestore staged;
    // One error slot per item, so the texts come in the manifest's order whichever pass finds them.
    std::vector<QString> errors(items.size());
    // The batch's targets, and the item each stands for.
    QStringList targets;
    std::vector<size_t> itemOf;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].refusal.isEmpty()) {
            errors[i] = items[i].refusal;
            continue;
        }
        if (mayReplace(*root, items[i].path, errors[i])) {
            targets << items[i].path;
            itemOf.push_back(i);
        }
    }
    auto batch = std::make_shared<FileBatch>(root, std::move(watch));
    try {
        if (!targets.isEmpty())
            batch->begin(targets);
        std::vector<char> block(kBlock);
        qint64 copied = 0;
        for (int n = 0; n < targets.size(); ++n) {
            const RestoreItem& item = items[itemOf[size_t(n)]];
            QString& error = errors[itemOf[size_t(n)]];
            const FileHandle copy = openCopy(files.get(), item.path, error);
            if (copy.get() < 0)
                continue;
            FileHandle out;
            try {
                out = batch->stage(n);
            } catch (const ConfinementError&) {
                error = item.path + QStringLiteral("：目标链接越界，拒绝恢复");
                continue;
            } catch (const std::system_error& failure) {
                error = item.path + "：" + systemText(failure);
                continue;
            }
            const Copied result =
                streamCopy(copy.get(), out.get(), item.path, item.sha256, limits.maxBytes - copied, copied, block);
            if (result == Copied::Matching) {
                ++staged.staged;
                continue;
            }
            batch->unstage(n);
            error = item.path + (result == Copied::Differs ? QStringLiteral("：SHA256 校验失败，拒绝覆盖")
                                                           : QStringLiteral("：快照文件超出容量上限，拒绝恢复"));
        }
        if (staged.staged > 0) {
            batch->commit();
            staged.batch = std::move(batch);
        }
    } catch (...) {
        // The batch goes with this frame, taken back; nothing is reported as restored.
        staged.error = std::current_exception();
        staged.staged = 0;
        return staged;
    }
    for (QString& error : errors) {
        if (!error.isEmpty())
            staged.errors << std::move(error);
    }
    return staged;
}

}  // namespace pavlune::snapshot
