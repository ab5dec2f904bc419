#pragma once

#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>

namespace pavlune {

// What the screens need of Qt before the first is made: the controls' style, the language's font,
// the icon font's file and how text is drawn.
void setUpScreens();

// What the application needs of the process before its first screen: the media back end, the
// screens' set-up and the backend's platform services (key store, updates, the SSH sandbox).
void setUpProcess();

// Fills `window` with the application: the app folder's `Main` (module Pavlune.App), made by `engine` and sized
// with the window. False when it did not load; its errors are printed.
bool loadWindowContent(QQmlEngine& engine, QQuickWindow& window);

// The program's command-line arguments after its name, in order, as the program handed them over;
// empty when the application was started without them.
const QStringList& launchArguments();

}  // namespace pavlune

// The desktop program loads this library once its window is on screen and starts the application
// in that window through this entry: keeps the program's `arguments` (may be null), then
// `setUpProcess` and `loadWindowContent`.
extern "C" Q_DECL_EXPORT bool pavlune_start(QQmlEngine* engine, QQuickWindow* window, const QStringList* arguments);
