#pragma once

#include <sys/stat.h>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string_view>

namespace pavlune {

class ConfinedFolder;
class FileHandle;
class PreparedReplacement;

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

    // Completes a replacement of `name` prepared ahead (ConfinedFolder::completeReplacement) with
    // the same errors as `replace`; nothing is returned when it could not be used.
    static std::optional<FileIdentity> complete(const ConfinedFolder& folder, const QString& folderPath,
                                                const QString& name, PreparedReplacement prepared,
                                                std::string_view end, FileHandle& replaced);

    // The same for the file `target` of a folder that is confined to nothing else.
    static FileIdentity replace(const QString& target, std::string_view bytes);
};

}  // namespace pavlune
