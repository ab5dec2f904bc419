#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pavlune::test {

// One entry of a test archive, written as it is given (names are not cleaned).
struct ArchiveEntry {
    enum class Kind { File, Folder, SymLink, HardLink };

    QString name;
    Kind kind = Kind::File;
    QByteArray data;
    // The target of a link, stored exactly.
    QString link;
    int mode = 0644;

    static ArchiveEntry file(const QString& name, const QByteArray& data, int mode = 0644) {
        return {name, Kind::File, data, {}, mode};
    }
    static ArchiveEntry folder(const QString& name) { return {name, Kind::Folder, {}, {}, 0755}; }
    static ArchiveEntry symLink(const QString& name, const QString& target) {
        return {name, Kind::SymLink, {}, target, 0777};
    }
    static ArchiveEntry hardLink(const QString& name, const QString& target) {
        return {name, Kind::HardLink, {}, target, 0644};
    }
};

// A gzip-compressed pax tar archive of `entries`, made with libarchive's writer.
QByteArray tarGz(const QList<ArchiveEntry>& entries);

// A tiny root file system as Alpine lays it out: Debian's static busybox as "bin/busybox", "bin/sh"
// and a few applets as links with absolute targets, and the folders a shell expects.
QList<ArchiveEntry> busyboxRootfs();

}  // namespace pavlune::test
