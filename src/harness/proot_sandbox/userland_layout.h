#pragma once

#include <QString>

namespace pavlune {

class HarnessStore;
struct UserlandTable;

// Where the Linux userland lives in the data folder.
struct UserlandLayout {
    // root + "/debian_ext": everything below except the sandbox folder.
    QString extDir;
    // The proot to run: extDir + "/proot", or the system's when the table uses that.
    QString prootBin;
    QString tallocLib;
    QString rootfsDir;
    // The success marker, written last.
    QString readyFile;
    // proot's temporary folder.
    QString tmpDir;
    // The downloaded root file system archive, deleted once unpacked.
    QString archive;
    // The data folder's "sandbox", seen inside the userland as "/workspace".
    QString sandboxDir;

    // `table` may be null (an architecture without a userland): the downloaded paths are used.
    static UserlandLayout of(const HarnessStore& store, const UserlandTable* table);

    // Whether a finished installation is there: the marker, a proot larger than 100,000 bytes, and
    // "bin/busybox" and "bin/sh" in the root file system (as entries: Alpine's "bin/sh" is a link
    // whose absolute target only resolves inside the userland).
    bool installed() const;
};

}  // namespace pavlune
