#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace pavlune {

// The copy of a picked avatar image under the personas' own folder.
class AvatarCopy {
public:
    // Pictures larger than this are refused rather than copied and decoded.
    static constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;

    // The extension of a picked file: what follows the last "." of its file name (never of a folder
    // on its path), "jpg" when the name has none.
    static QString extensionOf(const QString& path);
    // Whether `extension` names an image format the avatar can show.
    static bool isImageExtension(const QString& extension);
    // folder + "/avatar_" + id + "." + extension; characters of the id other than ASCII letters,
    // digits, "-" and "_" become "_".
    static QString targetFor(const QString& folder, const QString& personaId, const QString& extension);

    // Copies `source` to its target for `personaId` inside `folder` (made when missing), replacing
    // an earlier copy of that name only once the new one is complete, and answers the target. Throws
    // with the reason when the file is no image, is too large, or cannot be read or written. The
    // file work runs on the thread pool.
    static QCoro::Task<QString> copy(QString source, QString folder, QString personaId);
};

}  // namespace pavlune
