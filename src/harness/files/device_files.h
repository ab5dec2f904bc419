#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/action_table.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The "device_file" topic: plain file operations for the screens, confined to the sandbox folder.
//
// A path argument is first taken as text (backslashes read as "/", any ".." refused, everything not
// already under the sandbox folder joined below it) and then checked by its real path: a symbolic
// link inside the sandbox that leads out is refused like "..". Writing, deleting and renaming act on
// the checked real path, so they never land outside through a link.
class DeviceFiles {
public:
    // Largest file "read" hands back.
    static constexpr qint64 kReadLimit = 1024 * 1024;

    explicit DeviceFiles(HarnessStore& store);

    void registerTopics(TopicTable& topics) const;

    // Answers one request {"action", "args"}; never throws. Success and failure replies carry "op"
    // and "needs_permission"; the checks of an action (missing folder, size limit, unknown action)
    // answer the plain {"ok": false, "error"}.
    QCoro::Task<Json> _deviceFile(Json request) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    // A file operation that answers at once.
    using Operation = Json (DeviceFiles::*)(const Json&) const;
    void _fillActions();
    struct Target;

    QString _root() const;
    Target _resolve(const QString& given, bool followLast) const;

    Json _list(const Json& args) const;
    Json _read(const Json& args) const;
    Json _write(const Json& args) const;
    Json _mkdir(const Json& args) const;
    Json _copy(const Json& args) const;
    Json _move(const char* fromKey, const char* toKey, const Json& args) const;
    Json _delete(const Json& args) const;
    QCoro::Task<Json> _search(Json args) const;
    QCoro::Task<Json> _largestFiles(Json args) const;
    Target _existingFolder(const Json& args) const;

    HarnessStore& _store;
    // Each action answers the "data" of its reply.
    ActionTable _actions;
};

}  // namespace pavlune
