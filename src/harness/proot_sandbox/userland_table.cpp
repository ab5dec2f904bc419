#include "harness/proot_sandbox/userland_table.h"

#include <QSysInfo>

#include "harness/core/preference.h"

namespace pavlune {

namespace {

// Debian's proot package; the set-up script installs it.
constexpr const char* kSystemProot = "/usr/bin/proot";

// Alpine publishes a ".sha256" file beside every release file on its own mirror, so no digest is
// pinned here: the installer fetches that file over HTTPS before the archive and checks against it.
UserlandTable alpine(const QString& mirror, const QString& architecture, const QString& alpineArch,
                     qint64 size) {
    const QString name = QStringLiteral("alpine-minirootfs-3.20.3-") + alpineArch;
    QString base = mirror;
    while (base.endsWith('/'))
        base.chop(1);
    UserlandArtifact rootfs;
    rootfs.role = UserlandArtifact::Role::Rootfs;
    rootfs.url = base + QStringLiteral("/v3.20/releases/") + alpineArch + "/" + name + ".tar.gz";
    rootfs.size = size;
    UserlandTable table;
    table.architecture = architecture;
    table.rootfsName = name;
    table.prootLabel = QStringLiteral("系统 proot（") + kSystemProot + "）";
    table.systemProot = kSystemProot;
    table.downloads = {rootfs};
    return table;
}

}  // namespace

qint64 UserlandTable::plannedTotal() const {
    qint64 total = 0;
    for (const UserlandArtifact& artifact : downloads)
        total += artifact.size;
    return total;
}

std::optional<UserlandTable> UserlandTable::forArchitecture(const QString& architecture,
                                                            const QString& alpineMirror) {
    // The aarch64 size is the release's; the x86_64 one is an estimate until the server announces it.
    if (architecture == QLatin1String("x86_64"))
        return alpine(alpineMirror, architecture, QStringLiteral("x86_64"), 3'630'000);
    if (architecture == QLatin1String("arm64"))
        return alpine(alpineMirror, architecture, QStringLiteral("aarch64"), 3'947'906);
    return std::nullopt;
}

std::optional<UserlandTable> UserlandTable::forThisMachine() {
    return forArchitecture(QSysInfo::currentCpuArchitecture(),
                           preferenceText("pva.userland.alpineMirror").value_or(QString::fromLatin1(kAlpineMirror)));
}

}  // namespace pavlune
