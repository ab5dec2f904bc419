#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include "support/loopback_preferences.h"

namespace pavlune::test {

// The desktop program started as a user starts it, over the home folder `home` (its documents,
// settings, caches and runtime folder inside it), drawing offscreen, its outside addresses at a
// closed loopback port; ended when this goes. `program` is the program beside the tests unless given.
class StartedProgram {
public:
    explicit StartedProgram(const QString& home,
                            const QString& program = QCoreApplication::applicationDirPath() + "/pavlune") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(home + "/Documents");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        pointOutsideAddressesAtLoopback(home);
        env.insert("HOME", home);
        env.insert("XDG_DOCUMENTS_DIR", home + "/Documents");
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        _process.setProcessEnvironment(env);
        _process.start(program, QStringList());
    }
    ~StartedProgram() {
        _process.kill();
        _process.waitForFinished(10000);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    QProcess& process() { return _process; }

private:
    QProcess _process;
};

}  // namespace pavlune::test
