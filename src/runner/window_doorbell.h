#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace pavlune {

// How a second start of the program reaches the one already running on the same data folder: it
// rings, and the running program brings its window to the front. The bell is a local socket named
// after the data folder, so programs on other folders do not hear it.
class WindowDoorbell : public QObject {
    Q_OBJECT
public:
    // Listens for the bell of `dataFolder`; call only while holding that folder's lock (an old
    // socket left behind by a program that ended is then safely replaced).
    explicit WindowDoorbell(const QString& dataFolder, QObject* parent = nullptr);

    // Rings the program that listens for `dataFolder`; answers whether one heard it.
    static bool ring(const QString& dataFolder);

    static QString nameFor(const QString& dataFolder);

signals:
    void rung();

private:
    QLocalServer _server;
};

}  // namespace pavlune
