#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// The kernel folder: the event log "kernel_events.jsonl" (one compact JSON object per line, appended
// only) and the configuration document "kernel_config.json".
class FileKernelPersistence {
public:
    explicit FileKernelPersistence(QString folder);
    // Writes the lines that are still queued.
    ~FileKernelPersistence();

    FileKernelPersistence(const FileKernelPersistence&) = delete;
    FileKernelPersistence& operator=(const FileKernelPersistence&) = delete;

    const QString& folder() const { return _folder; }

    // Queues one line at the end of the log; the queue is written on the next turn of the event loop,
    // in the order the lines were queued. Never fails: text that is not valid UTF-8 is written with
    // replacement characters, and a write that fails is noted in the log category and dropped.
    void appendEvent(const Json& map);

    // Every JSON object line of the log in file order, after the lines queued so far are written.
    // Lines end with "\n", "\r\n" or "\r"; blank lines and lines that are not a JSON object are
    // skipped. A log that exists but cannot be read throws StoreError.
    QCoro::Task<std::vector<Json>> readEvents();

    // Replaces the configuration document through "kernel_config.json.tmp" and a rename. Throws
    // StoreError when the folder or the file cannot be written.
    QCoro::Task<> writeConfig(Json map);
    // The configuration document, or {} when it is missing, unreadable or not a JSON object.
    QCoro::Task<Json> readConfig() const;

    // The synchronous halves of the operations above.
    std::vector<Json> readEventsNow();
    void writeConfigNow(const Json& map) const;
    Json readConfigNow() const;

private:
    QString _eventsFile() const;
    QString _configFile() const;
    void _drain();
    static bool _endsInsideALine(QFile& log);

    QString _folder;
    QByteArray _queued;
    bool _drainScheduled = false;
    bool _tailChecked = false;
    // Owner of the scheduled drain: it is cancelled when the persistence goes away.
    QObject _drainContext;
};

}  // namespace pavlune
