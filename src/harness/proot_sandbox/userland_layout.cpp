/*
 * Derives the userland's paths from the data folder and, keeping no state, judges from the disk at
 * each call whether an installation is complete.
 */
#include "harness/proot_sandbox/userland_layout.h"

#include <QFileInfo>

#include "harness/proot_sandbox/userland_table.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

constexpr qint64 kSmallestProot = 100'000;

// Whether an entry is there, a dangling link included.
bool entryExists(const QString& path) {
    // exists() follows a link and is false when its target is missing; isSymLink() looks at the
    // entry itself.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

UserlandLayout UserlandLayout::of(const HarnessStore& store, const UserlandTable* table) {
    UserlandLayout layout;
    layout.extDir = store.file(QStringLiteral("debian_ext"));
    layout.prootBin = table && !table->systemProot.isEmpty() ? table->systemProot : layout.extDir + "/proot";
    layout.tallocLib = layout.extDir + "/libtalloc.so.2";
    layout.rootfsDir = layout.extDir + "/rootfs";
    layout.readyFile = layout.extDir + "/READY.json";
    layout.tmpDir = layout.extDir + "/proot_tmp";
    layout.archive = layout.extDir + "/pva-debian-alpine-rootfs.tar.gz";
    layout.sandboxDir = store.sub(QStringLiteral("sandbox"));
    return layout;
}

// The proot tested may be the system's, outside the data folder, so removing it makes this false
// even while the marker remains.
bool UserlandLayout::installed() const {
    const QFileInfo proot(prootBin);
    return QFileInfo::exists(readyFile) && proot.isFile() && proot.size() > kSmallestProot &&
           entryExists(rootfsDir + "/bin/busybox") && entryExists(rootfsDir + "/bin/sh");
}

}  // namespace pavlune
