#pragma once

#include <sys/stat.h>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string_view>

namespace pavlune {

class ConfinedFolder;

// What tells one version of a file from another without reading it: a file replaced by a rename
// has a new inode, one rewritten in place a new size or modification time.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;

    // The identity of the file with this status.
    static FileIdentity of(const struct stat& status);
};

// Throws the std::system_error of `errno`, named `name`.
[[noreturn]] void failWithErrno(const QString& name);

// Writes all of `text` at the offset `at` of the open file `fd`. Throws std::system_error (named
// `name`) when the system refuses.
void writeAt(int fd, std::string_view text, qint64 at, const QString& name);

// Reads exactly `size` bytes at the offset `at` of the open file `fd` into `into`. Throws
// std::system_error (named `name`) when the system refuses or the file ends before them.
void readAt(int fd, char* into, size_t size, qint64 at, const QString& name);

// Whole-file replacement that survives a crash or a power cut: the old or the new content, never a
// part, never a mix of two writers. The writing itself is ConfinedFolder::replace; this tells its
// failures as the store's errors.
class DurableFile {
public:
    // Replaces `name` in `folder`, whose path is `folderPath` (for the error texts); the folder
    // that holds `name` must exist. Returns the identity of the new file. Throws StoreError; the old
    // content then stays.
    static FileIdentity replace(const ConfinedFolder& folder, const QString& folderPath, const QString& name,
                                std::string_view bytes);

    // Writes `end` over the last byte of `name` (the closing bracket of a JSON array) and syncs the
    // file, when it is still the file with identity `expected`: the records of a collection are
    // appended in place. Returns the file's new identity; nothing when the file is another one by now
    // (the caller then replaces it whole). A failed write puts the old end back as far as it can; a
    // crash within it can leave the file cut off after its old records, never anything else of them
    // changed. Throws StoreError as `replace`.
    static std::optional<FileIdentity> extend(const ConfinedFolder& folder, const QString& folderPath,
                                              const QString& name, const FileIdentity& expected,
                                              std::string_view end);

    // The same for the file `target` of a folder that is confined to nothing else.
    static FileIdentity replace(const QString& target, std::string_view bytes);
};

}  // namespace pavlune
