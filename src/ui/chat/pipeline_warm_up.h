#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

namespace pavlune {

// Says when to show, for a moment, items drawn the way a finished reply's blocks first draw: once,
// from the second frame the window shows after it was given (the first may have been prepared
// before the caller was on screen) until three more frames are on screen. A graphics driver builds
// the program of a drawing state the first time it draws one, and a software renderer (Mesa's
// llvmpipe, with an empty shader cache: the first start on a computer) takes 50 to 200 ms for each
// on the render thread, while the event loop waits for it at its next frame. Drawn right after the
// chat home is on screen, while the user reads it, those programs are ready when a long reply
// turns into Markdown.
class PipelineWarmUp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The window the items are drawn in, given once they are on screen; null meanwhile.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
public:
    using QObject::QObject;

    QQuickWindow* window() const { return _window; }
    void setWindow(QQuickWindow* window);
    bool isActive() const { return _stage == Stage::Showing; }

signals:
    void windowChanged();
    void activeChanged();

private:
    enum class Stage { Waiting, Showing, Done };
    // At most one frame is between the scene's synchronisation and the screen: the second frame
    // shown after a change has it.
    static constexpr int kFramesBeforeShowing = 2;
    // Text whose glyphs were not in the font's cache yet is drawn from the frame after that.
    static constexpr int kFramesShown = 3;

    void frameShown();

    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _frames;
    Stage _stage = Stage::Waiting;
    int _framesInStage = 0;
};

}  // namespace pavlune
