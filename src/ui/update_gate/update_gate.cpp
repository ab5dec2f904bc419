/*
 * Waits out a delay, asks a release check for the newest version and holds the dialog that offers
 * it. start() arms the timer, the timer calls check(), and a fitting result goes on to offer().
 * The begun flag lets one check through, even across several gates that share it.
 */
#include "ui/update_gate/update_gate.h"

namespace pavlune {

namespace {

// Set before the first check begins and never reset: one check per process.
bool processCheckBegun = false;

// Owning the check in the coroutine keeps it alive until its awaited answer arrives.
QCoro::Task<UpdateInfo> checkWith(std::unique_ptr<ReleaseCheck> check) {
    UpdateInfo info = co_await check->checkLatest();
    co_return info;
}

}  // namespace

UpdateGate::UpdateGate(UpdateGateOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _dialog(nullptr, [](UpdateDialogController* dialog) {
          dialog->deleteLater();  // it may be closing itself from one of its own calls
      }) {
    if (!_options.check)
        _options.check = [] { return std::make_unique<UpdateService>(); };
    if (!_options.checkBegun)
        _options.checkBegun = &processCheckBegun;
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &UpdateGate::check);
}

void UpdateGate::start() {
    if (_timer.isActive())
        return;
    _timer.start(_options.delay);
}

void UpdateGate::check() {
    if (*_options.checkBegun)
        return;
    *_options.checkBegun = true;
    QCoro::connect(checkWith(_options.check()), this, [this](const UpdateInfo& info) {
        if (info.available && !info.apkUrl.value_or(QString()).isEmpty())
            offer(info);
    });
}

void UpdateGate::offer(const UpdateInfo& info) {
    _dialog.reset(new UpdateDialogController(info, _options.install));
    connect(_dialog.get(), &UpdateDialogController::closed, this, [this] {
        // Emptied before the signal, so that a reader of dialog() gets null.
        _dialog.reset();
        emit dialogChanged();
    });
    emit dialogChanged();
}

}  // namespace pavlune
