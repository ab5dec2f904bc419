#pragma once

#include <QByteArray>
#include <QString>

namespace pavlune {

// Replaces the file at `path` with `bytes` through QSaveFile, so a failure leaves the old content.
// Answers the failure text, empty on success.
QString saveFileWhole(const QString& path, const QByteArray& bytes);

}  // namespace pavlune
