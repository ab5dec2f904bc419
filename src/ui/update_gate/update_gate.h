#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "ui/update_gate/update_dialog_controller.h"

namespace pavlune {

struct UpdateGateOptions {
    // A new release check per check; unset: a new UpdateService.
    std::function<std::unique_ptr<ReleaseCheck>()> check;
    // What the dialog installs with; unset: a new UpdateService's downloadAndInstall.
    UpdateDialogController::Install install;
    // Whether a check has begun in this process; unset: the process's own flag.
    bool* checkBegun = nullptr;
    std::chrono::milliseconds delay{3000};
};

// Offers an update once per process: 3 s after the window first shows, it checks for a newer
// release and opens the update dialog only for an available release with an archive link. A
// check that fails or finds nothing newer shows nothing. The window's root owns it; when the root
// is gone, a pending check never starts and a late result is dropped.
class UpdateGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start-up root")
    // The open update dialog, or null.
    Q_PROPERTY(pavlune::UpdateDialogController* dialog READ dialog NOTIFY dialogChanged)
public:
    explicit UpdateGate(UpdateGateOptions options = {}, QObject* parent = nullptr);

    // The window has shown: starts the one-shot timer (once).
    void start();
    // Opens the update dialog for `info`, as a check that found an installable release does.
    void offer(const UpdateInfo& info);
    UpdateDialogController* dialog() const { return _dialog.get(); }

signals:
    void dialogChanged();

private:
    void check();

    UpdateGateOptions _options;
    QTimer _timer;
    std::unique_ptr<UpdateDialogController, std::function<void(UpdateDialogController*)>> _dialog;
};

}  // namespace pavlune
