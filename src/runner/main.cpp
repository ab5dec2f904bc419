#include <QGuiApplication>
#include <QThreadPool>
#include <cstdio>
#include <optional>

#include "harness/core/pool_threads.h"
#include "harness/core/version.h"
#include "harness/store/data_folder.h"
#include "runner/data_folder_lock.h"
#include "runner/launch_arguments.h"
#include "runner/view_controller.h"
#include "runner/window_doorbell.h"

using namespace pavlune;

namespace {

void bringWindowsToFront() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

}  // namespace

// The desktop program. It holds only what the window's first frame needs: the data folder's lock
// and the window; the application library (`app`) is loaded behind that frame (`ViewController`).
int main(int argc, char** argv) {
    // Before the application object takes Qt's own options out of argv.
    QStringList arguments = launchArguments(argc, argv);
    // Held until the application object has gone, and with it the process's backend and store, which
    // complete their writes then: another program takes the folder only once they are on the disk.
    std::optional<DataFolderLock> lock;
    QGuiApplication app(argc, argv);
    QThreadPool::globalInstance()->setExpiryTimeout(kIdlePoolThreadMs);
    QGuiApplication::setApplicationName("pavlune");
    // The desktop entry "pavlune.desktop": the Wayland app id, and how the desktop finds the icon.
    QGuiApplication::setDesktopFileName("pavlune");
    QGuiApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    // One program per data folder: a second one would lose the first one's records.
    const QString dataFolder = DataFolder::root();
    lock.emplace(dataFolder);
    if (!lock->acquire()) {
        WindowDoorbell::ring(dataFolder);
        const qint64 holder = lock->holder();
        const QString process =
            holder > 0 ? QStringLiteral("进程 ") + QString::number(holder) : QStringLiteral("持有的进程未知");
        std::fprintf(
            stderr, "%s\n",
            qUtf8Printable(QStringLiteral("pavlune 已在运行（数据文件夹 ") + dataFolder +
                           QStringLiteral("，") + process + QStringLiteral("），本次启动未做任何改动。")));
        return 3;
    }
    WindowDoorbell doorbell(dataFolder);
    QObject::connect(&doorbell, &WindowDoorbell::rung, &app, bringWindowsToFront);

    ViewController view(std::move(arguments));
    view.show();
    // Closing the window, the last one, ends the loop with 0; a failed start ends it with 1.
    return app.exec();
}
