/*
 * Stages new files beside their targets and renames them into place, with a journal that tells a
 * later run which way to go. A plan lives from `begin` to `finish` or `abandon` and holds the open
 * folders, the staged flags and the `decided` flag that the steps share. Up to `commit` everything
 * can be undone; after it the batch can only go forward. `recover` has no plan to work from: it
 * rebuilds the same file names from the batch name and the order of the targets in the journal.
 */
#include "harness/store/file_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/core/json.h"
#include "harness/core/json_args.h"
#include "harness/core/log_categories.h"
#include "harness/store/durable_file.h"

namespace pavlune {

const char* const FileBatch::kJournal = "file_batch.json";

namespace {

const char* const kStaging = "staging";
const char* const kPlacing = "placing";
// A journal holds a path per target: 8,000 of them fit many times over.
constexpr qint64 kJournalLimit = 64 * 1024 * 1024;

// A target's folder and its own name.
struct Split {
    QString folder;
    QString name;
};

// "a/b/c.txt" gives "a/b" and "c.txt"; a path without a slash gives an empty folder, the top one.
Split split(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QString(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

// Built from the batch name and the index alone, so `recover` can find the file from the journal.
// Batch "k3" and index 2 give ".pva-batch-k3-2"; the order of the targets must therefore not
// change once the journal is written.
QByteArray stagedName(const QString& batch, int n) {
    return QFile::encodeName(QStringLiteral(".pva-batch-") + batch + "-" + QString::number(n));
}

// The second name a replaced file keeps until the batch is done: freeing a file's blocks as its last
// name goes costs the file system far more than the renames, and is left to `finish`.
QByteArray oldName(const QString& batch, int n) {
    return stagedName(batch, n) + "-old";
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::generic_category().message(error));
}

// Takes the error number as an argument, so a caller can save errno, clean up and then report the
// first failure.
[[noreturn]] void fail(int error, const QString& path) {
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// Syncs the file system of every folder given, once per file system.
void syncFileSystems(const std::vector<int>& folders, const QString& shown) {
    std::set<dev_t> synced;
    for (const int folder : folders) {
        struct stat status {};
        if (::fstat(folder, &status) != 0)
            fail(errno, shown);
        // The insert fails for a device already seen: three folders on one file system cost one
        // sync.
        if (!synced.insert(status.st_dev).second)
            continue;
        // A descriptor opened only for its path cannot be synced.
        const FileHandle readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (readable.get() < 0 || ::syncfs(readable.get()) != 0)
            fail(errno, shown);
    }
}

// The journal of `folder` as written; nothing when there is none.
std::optional<Json> readJournal(const ConfinedFolder& folder) {
    QByteArray bytes;
    try {
        bytes = folder.read(QString::fromLatin1(FileBatch::kJournal), kJournalLimit);
    } catch (const std::system_error& error) {
        // Only a missing journal counts as no batch. Other read errors go up to the caller, so a
        // batch is not passed over because its journal could not be read.
        if (error.code().value() == ENOENT)
            return std::nullopt;
        throw;
    }
    Json journal = parseJsonOrDiscarded(bytes);
    // Replaced whole and durably, so a journal is whole; anything else is not ours to act on.
    if (!journal.is_object())
        return Json::object();
    return journal;
}

void writeJournal(const ConfinedFolder& folder, const QString& batch, const char* state, const QStringList& targets,
                  const QStringList& made) {
    Json journal = Json::object();
    journal["batch"] = u8(batch);
    journal["state"] = state;
    journal["targets"] = toJsonArray(targets);
    journal["made"] = toJsonArray(made);
    folder.replace(QString::fromLatin1(FileBatch::kJournal), QByteArray::fromStdString(journal.dump()));
}

void removeJournal(const ConfinedFolder& folder) {
    try {
        folder.remove(QString::fromLatin1(FileBatch::kJournal));
    } catch (const std::system_error& error) {
        // A journal already gone is the result wanted here.
        if (error.code().value() != ENOENT)
            throw;
    }
}

// The descriptor of the folder `path`, or none when it is not there (or leads out).
FileHandle openFolder(const ConfinedFolder& folder, const QString& path) {
    try {
        // O_PATH gives a descriptor good for the calls that take a folder and a name, without
        // needing read permission on the folder.
        return folder.open(path, O_PATH | O_DIRECTORY);
    } catch (const std::exception&) {
        return FileHandle();
    }
}

// Removes the folders `made` (parents first) that are empty, children first.
void removeMadeFolders(const ConfinedFolder& folder, const QStringList& made) {
    // `made` lists "a" before "a/b", so the walk runs backwards: "a" can be empty only once "a/b"
    // is gone. A folder that holds anything else refuses the removal and stays, and that result is
    // ignored.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const Split parts = split(*it);
        const FileHandle parent = openFolder(folder, parts.folder);
        if (parent.get() >= 0)
            ::unlinkat(parent.get(), QFile::encodeName(parts.name).constData(), AT_REMOVEDIR);
    }
}

}  // namespace

// The state of one batch between its steps. `staged` runs parallel to `targets`, and the index of
// a target is also the number in its file names.
struct FileBatch::Plan {
    QString batch;
    QStringList targets;
    QStringList made;
    std::vector<bool> staged;
    // The targets whose replaced file keeps its second name until `finish`.
    std::vector<int> kept;
    // The folders of the targets as staging opened them: a file is renamed in the very folder it
    // was staged in.
    std::map<QString, FileHandle> folders;
    bool decided = false;

    // Opens each folder once and keeps the descriptor. Folders are made here, on the first target
    // that needs them, and only when the open says ENOENT; another error leaves the target
    // unstaged.
    int folderOf(const ConfinedFolder& root, const QString& path) {
        const auto known = folders.find(path);
        if (known != folders.end())
            return known->second.get();
        FileHandle opened;
        try {
            opened = root.open(path, O_PATH | O_DIRECTORY);
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOENT)
                throw;
            root.makeFolders(path);
            opened = root.open(path, O_PATH | O_DIRECTORY);
        }
        return folders.emplace(path, std::move(opened)).first->second.get();
    }
};

FileBatch::FileBatch(std::shared_ptr<const ConfinedFolder> folder, Watch watch)
    : _folder(std::move(folder)), _watch(std::move(watch)) {}

FileBatch::~FileBatch() {
    abandon();
}

void FileBatch::begin(QStringList targets) {
    // This has to come before the new journal is written: that would replace the old one, and with
    // it the only list of the files the old batch left.
    recover(*_folder);
    auto plan = std::make_unique<Plan>();
    plan->batch = QString::number(QRandomGenerator::global()->generate64(), 36);
    // The folders staging will make, parents first: taken back with the batch.
    std::set<QString> looked;
    for (const QString& target : targets) {
        // For "a/b/c.txt" the pieces are "a" and "b", so "a" is looked at first and then "a/b".
        // `looked` spans all targets, which keeps a shared folder from being listed twice.
        const QStringList pieces = split(target).folder.split('/', Qt::SkipEmptyParts);
        for (qsizetype count = 1; count <= pieces.size(); ++count) {
            const QString folder = pieces.first(count).join('/');
            if (!looked.insert(folder).second)
                continue;
            if (!_folder->status(folder))
                plan->made << folder;
        }
    }
    plan->staged.assign(size_t(targets.size()), false);
    plan->targets = std::move(targets);
    // Written before any file is staged, so a stop during staging leaves a record of what to
    // remove. `_plan` is set afterwards: when this throws, no batch is open.
    writeJournal(*_folder, plan->batch, kStaging, plan->targets, plan->made);
    _plan = std::move(plan);
}

FileHandle FileBatch::stage(int n) {
    const QString& target = _plan->targets.at(n);
    const Split parts = split(target);
    const int folder = _plan->folderOf(*_folder, parts.folder);
    const QByteArray name = QFile::encodeName(parts.name);
    struct stat old {};
    // The entry itself is looked at, not what a link points to. A link therefore counts as
    // existing but not as a regular file, and its mode is not copied.
    const bool existed = ::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISDIR(old.st_mode))
        fail(EISDIR, target);
    const QByteArray staged = stagedName(_plan->batch, n);
    // O_EXCL refuses a name that is already taken instead of writing into that file. The mode 0666
    // is cut by the process's umask, which is why an existing file's mode is set separately below.
    FileHandle out(::openat(folder, staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0)
        fail(errno, target);
    if (existed && S_ISREG(old.st_mode) && ::fchmod(out.get(), old.st_mode & 07777) != 0) {
        // Saved first, because the unlink may change errno.
        const int error = errno;
        ::unlinkat(folder, staged.constData(), 0);
        fail(error, target);
    }
    // Set once the file exists with its mode; a target whose staging failed keeps false, and
    // `place` passes it over.
    _plan->staged[size_t(n)] = true;
    if (_watch)
        _watch(Step::Staged, n);
    return out;
}

void FileBatch::unstage(int n) {
    // Makes a repeated call harmless, and lets `abandon` call this for every index.
    if (!_plan->staged.at(size_t(n)))
        return;
    const int folder = _plan->folderOf(*_folder, split(_plan->targets.at(n)).folder);
    ::unlinkat(folder, stagedName(_plan->batch, n).constData(), 0);
    _plan->staged[size_t(n)] = false;
}

void FileBatch::commit() {
    try {
        std::vector<int> folders;
        for (const auto& [path, folder] : _plan->folders)
            folders.push_back(folder.get());
        // The order matters: a "placing" journal makes `recover` rename the staged files, so their
        // contents must be on the disk before it is written.
        syncFileSystems(folders, QStringLiteral("staged files"));
        writeJournal(*_folder, _plan->batch, kPlacing, _plan->targets, _plan->made);
    } catch (...) {
        // `decided` is still false here, so this removes the staged files before the error goes
        // on.
        abandon();
        throw;
    }
    // From now on `abandon` and the destructor leave the files and the journal alone.
    _plan->decided = true;
    if (_watch)
        _watch(Step::Committed, -1);
}

std::map<QString, QString> FileBatch::place(const BeforeEach& before) {
    std::map<QString, QString> failed;
    for (int n = 0; n < _plan->targets.size(); ++n) {
        if (!_plan->staged[size_t(n)])
            continue;
        const QString& target = _plan->targets[n];
        const Split parts = split(target);
        // Staging opened this folder, so the lookup finds it for every staged target.
        const int folder = _plan->folders.at(parts.folder).get();
        const QByteArray staged = stagedName(_plan->batch, n);
        const QByteArray name = QFile::encodeName(parts.name);
        struct stat old {};
        // A hard link, so no data is copied. When it cannot be made the target is still replaced;
        // it is just not listed for `finish` to clean up.
        if (::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
            ::linkat(folder, name.constData(), folder, oldName(_plan->batch, n).constData(), 0) == 0)
            _plan->kept.push_back(n);
        if (before)
            before(target);
        if (::renameat(folder, staged.constData(), folder, name.constData()) != 0) {
            // The error text is taken before the unlink can change errno. The staged file goes
            // too, so a later recovery does not put in place a target reported as failed.
            failed[target] = systemText(errno);
            ::unlinkat(folder, staged.constData(), 0);
        }
        _plan->staged[size_t(n)] = false;
        if (_watch)
            _watch(Step::Placed, n);
    }
    return failed;
}

void FileBatch::finish() {
    // For a target whose rename failed this drops just the second name; the file stays under its
    // own.
    for (const int n : _plan->kept)
        ::unlinkat(_plan->folders.at(split(_plan->targets[n]).folder).get(), oldName(_plan->batch, n).constData(), 0);
    std::vector<int> folders;
    for (const auto& [path, folder] : _plan->folders)
        folders.push_back(folder.get());
    // The renames reach the disk before the journal goes. A stop in between leaves a "placing"
    // journal, and `recover` can repeat the work. When this throws, the plan stays and is still
    // decided, so the destructor does not undo it.
    syncFileSystems(folders, QStringLiteral("placed files"));
    removeJournal(*_folder);
    _plan.reset();
    if (_watch)
        _watch(Step::Finished, -1);
}

void FileBatch::abandon() noexcept {
    if (!_plan || _plan->decided)
        return;
    try {
        for (int n = 0; n < _plan->targets.size(); ++n)
            unstage(n);
        _plan->folders.clear();
        // Comes after the unstaging, since a folder still holding a staged file could not be
        // removed. The journal goes last, so that an interrupted undo can be taken up again.
        removeMadeFolders(*_folder, _plan->made);
        removeJournal(*_folder);
    } catch (const std::exception& error) {
        // The journal stays when it could not go: the next start takes the batch back.
        qCWarning(lcStore).noquote() << "PVA_STORE_BATCH_NOT_TAKEN_BACK:" << error.what();
    }
    _plan.reset();
}

FileBatch::Recovery FileBatch::recover(const ConfinedFolder& folder) {
    const std::optional<Json> journal = readJournal(folder);
    if (!journal)
        return Recovery::Nothing;
    const QString batch = textAt(*journal, "batch");
    const bool placing = textAt(*journal, "state") == kPlacing;
    const QStringList targets = textsAt(*journal, "targets");
    std::vector<int> folders;
    std::map<QString, FileHandle> opened;
    // An empty batch name skips the whole loop, so no file is touched under a name built from it.
    for (int n = 0; n < targets.size() && !batch.isEmpty(); ++n) {
        const Split parts = split(targets[n]);
        auto known = opened.find(parts.folder);
        if (known == opened.end()) {
            // A folder that cannot be opened is kept as an empty handle, so it is tried once; its
            // targets are skipped and it is left out of the sync.
            known = opened.emplace(parts.folder, openFolder(folder, parts.folder)).first;
            if (known->second.get() >= 0)
                folders.push_back(known->second.get());
        }
        const int at = known->second.get();
        if (at < 0)
            continue;
        ::unlinkat(at, oldName(batch, n).constData(), 0);
        const QByteArray staged = stagedName(batch, n);
        struct stat status {};
        // No staged file means this target was already placed, left out or never staged. Running
        // the recovery twice is therefore harmless.
        if (::fstatat(at, staged.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!placing) {
            ::unlinkat(at, staged.constData(), 0);
        } else if (::renameat(at, staged.constData(), at, QFile::encodeName(parts.name).constData()) != 0) {
            // A file that cannot be placed is logged and dropped, and the loop goes on, so one bad
            // target does not block the rest or keep the journal alive.
            const QString why = systemText(errno);
            ::unlinkat(at, staged.constData(), 0);
            qCWarning(lcStore).noquote() << "PVA_STORE_BATCH_FILE_NOT_PLACED:" << targets[n] << why;
        }
    }
    if (placing)
        syncFileSystems(folders, QString::fromLatin1(kJournal));
    else
        removeMadeFolders(folder, textsAt(*journal, "made"));
    // Last, after the sync or the removal of folders: an exception before this line leaves the
    // journal for another try.
    removeJournal(folder);
    qCInfo(lcStore).noquote() << (placing ? "PVA_STORE_BATCH_FINISHED:" : "PVA_STORE_BATCH_TAKEN_BACK:")
                              << targets.size();
    return placing ? Recovery::Finished : Recovery::TakenBack;
}

}  // namespace pavlune
