// Every test executable runs in a home of its own: the user's documents, settings and caches are
// never touched, and nothing survives the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "ui/voice_sheet/media_backend.h"

namespace {

void setEnv(const char* name, const QString& value) {
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/pavlune-test-home-XXXXXX");
    if (!home.isValid())
        return 2;
    const QString root = home.path();
    QDir().mkpath(root + "/Documents");
    QDir().mkpath(root + "/.config");
    QDir().mkpath(root + "/.cache");
    QDir().mkpath(root + "/run");
    ::chmod((root + "/run").toLocal8Bit().constData(), 0700);
    setEnv("HOME", root);
    setEnv("XDG_DOCUMENTS_DIR", root + "/Documents");
    setEnv("XDG_CONFIG_HOME", root + "/.config");
    setEnv("XDG_CACHE_HOME", root + "/.cache");
    setEnv("XDG_DATA_HOME", root + "/.local/share");
    setEnv("XDG_RUNTIME_DIR", root + "/run");
    if (!std::getenv("QT_QPA_PLATFORM"))
        setEnv("QT_QPA_PLATFORM", "offscreen");

    pavlune::selectMediaBackend();  // as the program does

    QGuiApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
