/*
 * Turns a file's status into an identity to compare, letting no standard exception reach the
 * caller.
 */
#include "harness/store/file_watch.h"

#include <exception>

#include "harness/core/confined_folder.h"

namespace pavlune {

FileIdentity identityAt(const ConfinedFolder& folder, const QString& path) {
    try {
        const std::optional<struct stat> status = folder.status(path);
        return status ? FileIdentity::of(*status) : FileIdentity();
    } catch (const std::exception&) {
        // A failed lookup gives the same default identity as a missing file, so callers cannot
        // tell them apart.
        return {};
    }
}

}  // namespace pavlune
