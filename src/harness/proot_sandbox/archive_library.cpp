/*
 * Loads libarchive at run time and collects the addresses of its functions in a table, so that
 * callers use the fields in place of linked symbols. system() builds the shared table once and
 * load() does the work for a given file and version.
 */
#include "harness/proot_sandbox/archive_library.h"

#include "harness/core/loaded_library.h"

namespace pavlune {

namespace {

// The shared object's version that matches the headers the unpacker is built with (libarchive 3).
constexpr int kSystemVersion = 13;

}  // namespace

const ArchiveLibrary& ArchiveLibrary::system() {
    // A local static is initialised by one thread while others wait. If load throws, it stays
    // uninitialised and the next call runs load again.
    static const ArchiveLibrary library = load(QStringLiteral("archive"), kSystemVersion);
    return library;
}

ArchiveLibrary ArchiveLibrary::load(const QString& fileName, int version) {
    // The pointers are returned after this local object is gone, so they are usable only while the
    // library stays mapped.
    LoadedLibrary library(fileName, version, QStringLiteral("libarchive"));
    ArchiveLibrary functions{};
    // Each symbol must be paired with the field declared from the same function: a lookup by name
    // cannot check the signature, and a wrong pair would only show when called.
    library.take("archive_read_new", functions.readNew);
    library.take("archive_read_free", functions.readFree);
    // Gzip and tar are the only filter and format taken; reading another kind of archive needs its
    // support function here and in the struct.
    library.take("archive_read_support_filter_gzip", functions.supportFilterGzip);
    library.take("archive_read_support_format_tar", functions.supportFormatTar);
    library.take("archive_read_open_filename", functions.openFilename);
    library.take("archive_read_next_header", functions.nextHeader);
    library.take("archive_read_data_block", functions.dataBlock);
    library.take("archive_filter_bytes", functions.filterBytes);
    library.take("archive_error_string", functions.errorString);
    library.take("archive_entry_pathname", functions.pathname);
    library.take("archive_entry_pathname_utf8", functions.pathnameUtf8);
    library.take("archive_entry_hardlink", functions.hardlink);
    library.take("archive_entry_hardlink_utf8", functions.hardlinkUtf8);
    library.take("archive_entry_symlink", functions.symlink);
    library.take("archive_entry_filetype", functions.filetype);
    library.take("archive_entry_perm", functions.perm);
    library.take("archive_entry_mtime_is_set", functions.mtimeIsSet);
    library.take("archive_entry_mtime", functions.mtime);
    library.take("archive_entry_mtime_nsec", functions.mtimeNsec);
    return functions;
}

}  // namespace pavlune
