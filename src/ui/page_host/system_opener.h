#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

namespace pavlune {

// How one hand-over of a file to the desktop ended.
struct OpenOutcome {
    bool started = false;   // the opener program ran at all
    bool finished = false;  // it ended within the time limit
    int exitCode = -1;
    QString error;          // why it did not start or finish
    QString standardError;  // what it wrote there, at most 64 KiB

    bool opened() const { return started && finished && exitCode == 0; }
};

// Hands files and links to the desktop. A local file or folder goes to `xdg-open` as its one
// argument (no shell reads it; the path is made absolute, so no path is taken for an option),
// bounded in time; a web link goes to the desktop's URL handler.
class SystemOpener {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{10000};

    // Whether the desktop opened `path`: `xdg-open` ended within `limit` with status 0. An empty
    // path is not opened.
    static QCoro::Task<bool> openPath(QString path, std::chrono::milliseconds limit = kTimeLimit);
    // The same, telling how it ended, for a page that shows the opener's own words.
    static QCoro::Task<OpenOutcome> openPathTold(QString path, std::chrono::milliseconds limit = kTimeLimit);
    // Whether the desktop's URL handler took `url`; an empty or relative link is not offered.
    static bool openUrl(const QUrl& url);
};

// How a page asks the desktop to open a file; tests hand in their own.
using PathOpener = std::function<QCoro::Task<OpenOutcome>(QString path)>;

// How a page asks the desktop to open a link; tests hand in their own.
using UrlOpener = std::function<bool(const QUrl&)>;

}  // namespace pavlune
