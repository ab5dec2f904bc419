/*
 * Checks a picked image and copies it under a name built from the persona's id. copy tests the
 * extension first, so a wrong file type costs no disk work, then hands copyFile to the thread
 * pool. copyFile answers failures as text, because Qt's pool passes on only QException, and copy
 * throws that text on the caller's side.
 */
#include "ui/persona/avatar_copy.h"

#include <qcoro/qcorofuture.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace pavlune {

namespace {

// Runs on the thread pool; answers the failure's text, empty on success.
QString copyFile(const QString& source, const QString& folder, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取图片：") + in.errorString();
    // Refuses by the reported size before anything is read into memory.
    if (in.size() > AvatarCopy::kMaxBytes)
        return QStringLiteral("图片超过 20 MiB");
    // Asking for one byte above the limit shows a file that grew after the size check, or reported
    // a wrong size, while memory stays bounded.
    const QByteArray bytes = in.read(AvatarCopy::kMaxBytes + 1);
    if (bytes.size() > AvatarCopy::kMaxBytes)
        return QStringLiteral("图片超过 20 MiB");
    QBuffer buffer;
    buffer.setData(bytes);
    // Judged by the bytes just read, the same ones that are written, so a text file renamed to
    // .png is refused.
    if (!QImageReader(&buffer).canRead())
        return QStringLiteral("无法识别的图片文件");
    if (!QDir().mkpath(folder))
        return QStringLiteral("无法创建文件夹：") + folder;
    // QSaveFile writes to a temporary file and replaces the target at commit; a failure before
    // that leaves the earlier avatar in place.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("无法写入头像：") + out.errorString();
    return {};
}

}  // namespace

QString AvatarCopy::extensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "photo.old.PNG" gives "PNG" with its case kept; "photo." gives an empty extension, which
    // isImageExtension refuses.
    return dot < 0 ? QStringLiteral("jpg") : name.mid(dot + 1);
}

bool AvatarCopy::isImageExtension(const QString& extension) {
    static const QStringList kImages = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    return kImages.contains(extension.toLower());
}

QString AvatarCopy::targetFor(const QString& folder, const QString& personaId, const QString& extension) {
    // An id read back from the settings record is outside text: nothing in it may leave the folder.
    QString safeId = personaId;
    // isLetterOrNumber also accepts letters outside ASCII, hence the extra limit of 128. "../a b"
    // becomes "___a_b".
    for (QChar& c : safeId) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return folder + QStringLiteral("/avatar_") + safeId + QLatin1Char('.') + extension;
}

QCoro::Task<QString> AvatarCopy::copy(QString source, QString folder, QString personaId) {
    const QString extension = extensionOf(source);
    if (!isImageExtension(extension))
        throw std::runtime_error("只能选择图片文件（png、jpg、jpeg、gif、webp、bmp）");
    const QString target = targetFor(folder, personaId, extension);
    const QString failure = co_await QtConcurrent::run(copyFile, source, folder, target);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    co_return target;
}

}  // namespace pavlune
