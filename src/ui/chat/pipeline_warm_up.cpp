#include "ui/chat/pipeline_warm_up.h"

namespace pavlune {

void PipelineWarmUp::setWindow(QQuickWindow* window) {
    if (_window == window)
        return;
    disconnect(_frames);
    _window = window;
    _framesInStage = 0;
    if (_window && _stage != Stage::Done) {
        // frameSwapped comes from the render thread: queued, it is handled on the event loop.
        _frames = connect(_window, &QQuickWindow::frameSwapped, this, &PipelineWarmUp::frameShown,
                          Qt::QueuedConnection);
        // A window that shows nothing moving draws again only when asked.
        _window->update();
    }
    emit windowChanged();
}

void PipelineWarmUp::frameShown() {
    ++_framesInStage;
    if (_stage == Stage::Waiting && _framesInStage == kFramesBeforeShowing) {
        _stage = Stage::Showing;
        _framesInStage = 0;
        emit activeChanged();
    } else if (_stage == Stage::Showing && _framesInStage == kFramesShown) {
        _stage = Stage::Done;
        disconnect(_frames);
        emit activeChanged();
        return;
    }
    if (_window)
        _window->update();
}

}  // namespace pavlune
