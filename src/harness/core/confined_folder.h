#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace pavlune {

// A path that the kernel would not open inside the folder: a link or ".." that leads out of it, or
// a system without confined opens. Callers refuse with their own text.
class ConfinementError : public std::runtime_error {
public:
    // The refusal when the kernel has no confined open (openat2, Linux 5.6 and later).
    static const char* const kUnsupportedText;

    ConfinementError(const char* text, bool unsupported)
        : std::runtime_error(text), _unsupported(unsupported) {}
    // The system cannot confine opens at all (as opposed to this path leading out).
    bool unsupported() const { return _unsupported; }

private:
    bool _unsupported;
};

// A plain file with more than one name (a hard link), refused by a read that asked for files with
// one name only: its other name may lie anywhere on the same disk, out of the folder, and nothing on
// the path inside tells.
class HardLinkError : public ConfinementError {
public:
    static const char* const kText;

    HardLinkError() : ConfinementError(kText, false) {}
};

// A whole-file replacement that failed, with the step it failed at so that callers can tell the
// user in their own words. Until `Step::SyncFolder` the old file is untouched and no temporary is
// left; at that step the new file is in place but the rename may not survive a power cut.
class ReplaceError : public std::system_error {
public:
    enum class Step { CreateTemporary, Write, Rename, SyncFolder };

    ReplaceError(int error, Step step, QString temporary)
        : std::system_error(error, std::generic_category()), _step(step), _temporary(std::move(temporary)) {}
    Step step() const { return _step; }
    // The temporary's path relative to the confined folder.
    const QString& temporary() const { return _temporary; }

private:
    Step _step;
    QString _temporary;
};

// An open file descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : _fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : _fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return _fd; }
    int release();

private:
    int _fd = -1;
};

// One entry of a folder, as the folder holds it (a link is the link, never what it points at).
struct ConfinedEntry {
    QString name;
    struct stat status {};

    bool isFolder() const { return S_ISDIR(status.st_mode); }
    bool isFile() const { return S_ISREG(status.st_mode); }
    bool isLink() const { return S_ISLNK(status.st_mode); }
};

// Whether a status that ConfinedFolder::status answered names a folder, or a plain file.
inline bool isFolder(const std::optional<struct stat>& status) {
    return status && S_ISDIR(status->st_mode);
}
inline bool isPlainFile(const std::optional<struct stat>& status) {
    return status && S_ISREG(status->st_mode);
}

// Writes all `size` bytes of `data` to `fd`, however many calls that takes. Throws std::system_error
// naming `path`.
void writeFully(int fd, const char* data, qint64 size, const QString& path);

// A folder that file operations cannot leave. Every path is opened by the kernel relative to the
// folder's own descriptor with openat2(RESOLVE_BENEATH): a link or ".." that leads out is refused
// at the moment of the open, so a link swapped in between a check and the use cannot lead out
// either. Operations on an entry itself (deleting, renaming, creating) act through the descriptor
// of its parent folder, opened the same way. Where the kernel has no openat2 every operation is
// refused: there is no fallback to checking names.
//
// The kernel resolves an absolute link from the top of the file system, so by itself it refuses
// one even when it names a place inside. A folder made with `AbsoluteLinks::FollowedWhenInside`
// follows such a link when its text starts with the folder's own path: the link is read and its
// rest resolved below the folder's descriptor one piece at a time, every step an openat2 below it.
//
// Paths are relative to the folder, pieces joined by "/"; "" and "." name the folder itself.
// Failures other than ConfinementError are std::system_error with the system's error code.
class ConfinedFolder {
public:
    enum class AbsoluteLinks { Refused, FollowedWhenInside };

    // Opens `root`, which must be an existing folder.
    explicit ConfinedFolder(const QString& root, AbsoluteLinks absoluteLinks = AbsoluteLinks::Refused);

    // The folder `path` inside this one as a confined folder of its own, opened below this one's
    // descriptor: a link that leads out of this folder is refused here too. Absolute links are
    // treated as this folder treats them.
    ConfinedFolder folder(const QString& path) const;

    // The descriptor of `path` opened with `flags` (O_CLOEXEC is added).
    FileHandle open(const QString& path, int flags, mode_t mode = 0) const;

    // The status of `path`, following links inside the folder (or, with `followLast` false, of the
    // last entry itself); nothing when there is no such entry.
    std::optional<struct stat> status(const QString& path, bool followLast = true) const;

    // The `limit` of `read` that reads a file whole, however large.
    static constexpr qint64 kWholeFile = std::numeric_limits<qint64>::max() - 1;

    // What a read does with a plain file that has more than one name (a hard link). The program
    // makes none, but one needs no path out of the folder: its content may be that of a file
    // anywhere on the same disk. A read that hands a file's content on (to a person, to the model,
    // into another file) refuses it with HardLinkError; the program's own files are read as they are,
    // so that a backup or a de-duplicating tool that links them does not make them unreadable.
    enum class HardLinks { Read, Refused };

    // The bytes of the plain file `path`, at most `limit` + 1 of them (so a caller sees that a file
    // is over its limit without reading all of it).
    QByteArray read(const QString& path, qint64 limit, HardLinks hardLinks = HardLinks::Read) const;

    // The bytes of the plain file `path` as `read` gives them, and the file's status taken on the
    // descriptor they were read from.
    QByteArray read(const QString& path, qint64 limit, struct stat& status,
                    HardLinks hardLinks = HardLinks::Read) const;

    // Replaces the file `path` (whose folder must exist) with `bytes` so that a crash or a power cut
    // leaves the old or the new content: written to a new, uniquely named file beside it, synced,
    // renamed over it, and the folder synced. A failure throws ReplaceError and leaves the old file
    // and no temporary. A link inside the folder stays a link and its target is replaced the same
    // way. Returns the status of the new file.
    struct stat replace(const QString& path, const QByteArray& bytes) const;

    // `replace`, with the new file's content written by `fill` to the descriptor it is given: for
    // content encoded as it is written, never held whole.
    using Fill = std::function<void(int fd)>;
    struct stat replace(const QString& path, const Fill& fill) const;

    // Whether `name` (one entry's name, no folders) is the temporary of a replacement: what
    // `replace` leaves when it is killed before its rename.
    static bool isReplacementTemporary(const QString& name);

    // `replace`, creating missing folders first.
    struct stat write(const QString& path, const QByteArray& bytes) const;

    // Copies the plain file `from` to `to` (whose folder must exist), replacing it the same way.
    void copyFile(const QString& from, const QString& to) const;

    // Creates the folder `path` with every missing parent; an existing folder is no error.
    void makeFolders(const QString& path) const;

    // Creates an empty file at `path` unless something is there already; missing folders are made.
    void touch(const QString& path) const;

    // The entries of the folder `path`, in the order the file system gives them.
    std::vector<ConfinedEntry> list(const QString& path) const;

    // Gets an entry's path relative to the walked folder and the entry; answers false to stop.
    using Visit = std::function<bool(const QString& below, const ConfinedEntry& entry)>;

    // Every entry below the folder `path`, each before its contents, without entering links (and
    // no deeper than 200 levels).
    void walk(const QString& path, const Visit& visit) const;

    // Renames the entry `from` to `to` (a link is moved, not what it points at).
    void rename(const QString& from, const QString& to) const;

    // Deletes the entry `path`: a folder with everything in it, anything else (a link too) itself.
    void remove(const QString& path) const;

private:
    ConfinedFolder(FileHandle root, AbsoluteLinks absoluteLinks)
        : _root(std::move(root)), _absoluteLinks(absoluteLinks) {}
    struct Parent;
    Parent _parentOf(const QString& path, int flags = O_PATH) const;
    FileHandle _folder(const QString& path) const;
    QStringList _withoutLinks(const QString& path, bool followLast) const;
    QStringList _insideRoot(const QString& target) const;
    void _walk(const QString& path, int depthLimit, const Visit& visit) const;

    FileHandle _root;
    AbsoluteLinks _absoluteLinks;
    // The folder's path as given and as resolved, each as pieces: what an absolute link inside
    // must start with to be followed.
    std::vector<QStringList> _rootPaths;
};

// Replaces the entry `name` of the folder open as `folder` with a new file that `fill` writes, the
// way `ConfinedFolder::replace` replaces a file: a temporary beside it, synced, renamed over the name,
// and the folder synced. The name itself is never opened, so neither a link standing there nor
// another name of the old file (a hard link to a file elsewhere) takes the write: whatever the entry
// was, it is replaced. A plain file's mode is kept. `path` names the entry in errors; throws
// ReplaceError.
struct stat replaceEntry(int folder, const QByteArray& name, const ConfinedFolder::Fill& fill,
                         const QString& path);

}  // namespace pavlune
