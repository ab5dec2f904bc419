#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <QString>

namespace pavlune {

// The libarchive functions that the userland unpacker calls, loaded on first use. Few runs ever
// unpack a userland, and libarchive with its compression and XML libraries would otherwise be
// mapped and relocated at every start-up, costing memory the program keeps while it idles.
struct ArchiveLibrary {
    decltype(&archive_read_new) readNew;
    decltype(&archive_read_free) readFree;
    decltype(&archive_read_support_filter_gzip) supportFilterGzip;
    decltype(&archive_read_support_format_tar) supportFormatTar;
    decltype(&archive_read_open_filename) openFilename;
    decltype(&archive_read_next_header) nextHeader;
    decltype(&archive_read_data_block) dataBlock;
    decltype(&archive_filter_bytes) filterBytes;
    decltype(&archive_error_string) errorString;
    decltype(&archive_entry_pathname) pathname;
    decltype(&archive_entry_pathname_utf8) pathnameUtf8;
    decltype(&archive_entry_hardlink) hardlink;
    decltype(&archive_entry_hardlink_utf8) hardlinkUtf8;
    decltype(&archive_entry_symlink) symlink;
    decltype(&archive_entry_filetype) filetype;
    decltype(&archive_entry_perm) perm;
    decltype(&archive_entry_mtime_is_set) mtimeIsSet;
    decltype(&archive_entry_mtime) mtime;
    decltype(&archive_entry_mtime_nsec) mtimeNsec;

    // The system's libarchive, loaded by the first call on any thread. Throws StateError naming the
    // library when it cannot be loaded; a later call tries again.
    static const ArchiveLibrary& system();
    // The library in `fileName` (a path, or a name the dynamic loader looks up) at `version`; throws
    // StateError naming it when it cannot be loaded or lacks one of the functions.
    static ArchiveLibrary load(const QString& fileName, int version);
};

}  // namespace pavlune
