#pragma once

#include <sys/stat.h>
#include <QString>
#include <QtGlobal>
#include <string_view>

namespace pavlune {

// What tells one version of a file from another without reading it: a file replaced by a rename
// has a new inode, one rewritten in place a new size or modification time.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;

    // The identity of the file at `path` now; a missing file has the identity {exists: false}.
    static FileIdentity of(const QString& path);
    // The identity of the file that `status` describes.
    static FileIdentity of(const struct stat& status);
};

// Whole-file replacement that survives a crash or a power cut: the old or the new content, never a
// part, never a mix of two writers.
class DurableFile {
public:
    // Writes `bytes` to a new, uniquely named file beside `target` (so two writers never share a
    // temporary), syncs it, renames it over `target` and syncs the folder so the rename itself is
    // on disk. Returns the identity of the new file. Throws StoreError; the old content then stays.
    static FileIdentity replace(const QString& target, std::string_view bytes);
};

}  // namespace pavlune
