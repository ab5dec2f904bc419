#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace pavlune {

// One file the userland installer downloads.
struct UserlandArtifact {
    enum class Role { Proot, Talloc, Rootfs };

    Role role = Role::Rootfs;
    QString url;
    // Lower-case hex SHA-256 of the file. Empty: the installer fetches the checksum file that the
    // publisher puts beside it (url + ".sha256") and checks against that.
    QString sha256;
    // The publisher's size in bytes; it only seeds the planned total shown before the server announces
    // the real length.
    qint64 size = 0;
};

// What makes up the Linux userland on one processor architecture: the root file system, and either
// a proot binary with its library to download or the proot of the system.
struct UserlandTable {
    QString architecture;
    // The installed root file system's name, recorded in "READY.json".
    QString rootfsName;
    // How the status text names the proot in use.
    QString prootLabel;
    // The proot of the system to run (nothing downloaded for it); empty when the table downloads one.
    QString systemProot;
    // Whether that proot understands "-l" (hard-link emulation); Debian's proot 5.1.0 refuses it.
    bool linkEmulation = false;
    // In download order.
    QList<UserlandArtifact> downloads;

    // The sum of the downloads' sizes.
    qint64 plannedTotal() const;

    // Alpine's download service; its releases lie below "/v3.20/releases/".
    static constexpr const char* kAlpineMirror = "https://dl-cdn.alpinelinux.org/alpine";

    // The table for an architecture as QSysInfo::currentCpuArchitecture() names it ("x86_64",
    // "arm64"), its files at `alpineMirror`; nothing for an architecture without one.
    static std::optional<UserlandTable> forArchitecture(const QString& architecture,
                                                        const QString& alpineMirror = kAlpineMirror);
    // This machine's table, at the mirror of the preference "pva.userland.alpineMirror" when set.
    static std::optional<UserlandTable> forThisMachine();
};

}  // namespace pavlune
