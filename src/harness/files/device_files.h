#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/core/action_table.h"
#include "harness/core/json.h"

namespace pavlune {

class ConfinedFolder;
class HarnessStore;

// The "device_file" topic: plain file operations for the screens, confined to the sandbox folder.
//
// A path argument is first taken as text (backslashes read as "/", any ".." refused, everything not
// already under the sandbox folder joined below it) and then opened by the kernel below the sandbox
// folder's descriptor: a symbolic link that leads out is refused like "..", also one swapped in
// while the operation runs.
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
    Target _resolve(const QString& given) const;
    // Runs `use` on the sandbox folder; a path the kernel will not open inside it is refused.
    template <typename Use>
    auto _confined(const Target& target, Use use) const;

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
    using TreeWalk =
        std::function<Json(const ConfinedFolder& box, const QString& relative, const QString& shown)>;
    QCoro::Task<Json> _walkOnPool(Target folder, TreeWalk walk) const;
    // The walk's answer, or the refusal it raised; runs on the thread pool.
    struct WalkOutcome;
    static WalkOutcome _walkBelow(QString root, Target folder, TreeWalk walk);

    HarnessStore& _store;
    // Each action answers the "data" of its reply.
    ActionTable _actions;
};

}  // namespace pavlune
