#include "harness/proot_sandbox/archive_library.h"

#include <QLibrary>

#include "harness/core/error_text.h"

namespace pavlune {

namespace {

// The shared object's version that matches the headers the unpacker is built with (libarchive 3).
constexpr int kSystemVersion = 13;

template <typename Function>
void take(QLibrary& library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(library.resolve(name));
    if (!into)
        throw StateError(QStringLiteral("无法加载 libarchive：") + library.fileName() +
                         QStringLiteral(" 缺少 ") + QString::fromLatin1(name));
}

}  // namespace

const ArchiveLibrary& ArchiveLibrary::system() {
    static const ArchiveLibrary library = load(QStringLiteral("archive"), kSystemVersion);
    return library;
}

ArchiveLibrary ArchiveLibrary::load(const QString& fileName, int version) {
    // Never unloaded: the functions stay valid for the life of the process.
    QLibrary library(fileName, version);
    if (!library.load())
        throw StateError(QStringLiteral("无法加载 libarchive：") + library.errorString());
    ArchiveLibrary functions{};
    take(library, "archive_read_new", functions.readNew);
    take(library, "archive_read_free", functions.readFree);
    take(library, "archive_read_support_filter_gzip", functions.supportFilterGzip);
    take(library, "archive_read_support_format_tar", functions.supportFormatTar);
    take(library, "archive_read_open_filename", functions.openFilename);
    take(library, "archive_read_next_header", functions.nextHeader);
    take(library, "archive_read_data_block", functions.dataBlock);
    take(library, "archive_filter_bytes", functions.filterBytes);
    take(library, "archive_error_string", functions.errorString);
    take(library, "archive_entry_pathname", functions.pathname);
    take(library, "archive_entry_pathname_utf8", functions.pathnameUtf8);
    take(library, "archive_entry_hardlink", functions.hardlink);
    take(library, "archive_entry_hardlink_utf8", functions.hardlinkUtf8);
    take(library, "archive_entry_symlink", functions.symlink);
    take(library, "archive_entry_filetype", functions.filetype);
    take(library, "archive_entry_perm", functions.perm);
    take(library, "archive_entry_mtime_is_set", functions.mtimeIsSet);
    take(library, "archive_entry_mtime", functions.mtime);
    take(library, "archive_entry_mtime_nsec", functions.mtimeNsec);
    return functions;
}

}  // namespace pavlune
