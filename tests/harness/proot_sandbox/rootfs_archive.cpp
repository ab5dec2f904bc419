/*
 * Builds gzip-compressed tar archives in memory with libarchive's writer. tarGz() passes the
 * entries in list order to add(), which writes a header for each and then the data of files that
 * have any. Names and link targets go in unchanged, so tests can store paths that climb out of the
 * folder.
 */
#include "rootfs_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

constexpr const char* kBusybox = "/bin/busybox";

void add(archive* out, const ArchiveEntry& entry) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname_utf8(header.get(), entry.name.toUtf8().constData());
    archive_entry_set_perm(header.get(), mode_t(entry.mode));
    archive_entry_set_mtime(header.get(), 1'700'000'000, 0);
    switch (entry.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(header.get(), AE_IFREG);
            // Tar keeps the size in the header, so it must be set before the header is written.
            archive_entry_set_size(header.get(), entry.data.size());
            break;
        case ArchiveEntry::Kind::Folder:
            archive_entry_set_filetype(header.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Kind::SymLink:
            archive_entry_set_filetype(header.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(header.get(), entry.link.toUtf8().constData());
            break;
        case ArchiveEntry::Kind::HardLink:
            // A hard link is a regular file entry with a link target set; it gets no data of its
            // own.
            archive_entry_set_filetype(header.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(header.get(), entry.link.toUtf8().constData());
            break;
    }
    archive_write_header(out, header.get());
    if (entry.kind == ArchiveEntry::Kind::File && !entry.data.isEmpty())
        archive_write_data(out, entry.data.constData(), size_t(entry.data.size()));
}

}  // namespace

QByteArray tarGz(const QList<ArchiveEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    // The writer cannot grow this memory, so 64 MiB is the limit for the compressed archive.
    QByteArray buffer(64 * 1024 * 1024, '\0');
    size_t used = 0;
    archive_write_open_memory(out.get(), buffer.data(), size_t(buffer.size()), &used);
    for (const ArchiveEntry& entry : entries)
        add(out.get(), entry);
    // Closing writes out the rest of the gzip stream and the final value of `used`, so the buffer
    // may only be cut afterwards.
    archive_write_close(out.get());
    buffer.truncate(qsizetype(used));
    return buffer;
}

QList<ArchiveEntry> busyboxRootfs() {
    QList<ArchiveEntry> entries = {ArchiveEntry::folder("./bin/"), ArchiveEntry::folder("./etc/"),
                                   ArchiveEntry::folder("./root/"),
                                   ArchiveEntry::file("./bin/busybox", fileBytes(kBusybox), 0755)};
    // The path serves twice: above it is read from the host, here it is the link target inside the
    // userland.
    for (const char* applet : {"sh", "cat", "ls", "sleep", "printf", "mkdir"})
        entries << ArchiveEntry::symLink(QStringLiteral("./bin/") + applet, kBusybox);
    return entries;
}

}  // namespace pavlune::test
