#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace pavlune::test {

// Where a test keeps a screenshot called `name`: "<name>.png" in "screenshots" beside the test
// program (the folder is made), for a person to look at after the run.
inline QString screenshotPath(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

}  // namespace pavlune::test
