/*
 * Serves a storage interface from process memory by comparing the method name with each known one
 * and answering with a ready reply. Documents and record collections sit in two separate maps, so
 * a file and a collection may share a name without touching each other. Reading something never
 * written gives an empty object or array, not an error.
 */
#include "harness/builtin_plugins/memory_store.h"

#include <QLatin1String>

#include "harness/builtin_plugins/builtin_setups.h"
#include "harness/core/backend_core.h"
#include "harness/core/json_args.h"

namespace pavlune {

Json MemoryStore::invoke(const QString& method, const Json& args) {
    if (method == QLatin1String("read_json")) {
        const Json* doc = _docs.find(textAt(args, "file"));
        return BackendCore::_ok(Json{{"data", doc ? *doc : Json::object()}});
    }
    if (method == QLatin1String("write_json")) {
        const Json value = valueAt(args, "value");
        // Anything but an object is stored as {}, so "data" in a read_json reply is an object in
        // each case.
        _docs.insertOrAssign(textAt(args, "file"), value.is_object() ? value : Json::object());
        return BackendCore::_ok();
    }
    if (method == QLatin1String("records")) {
        const Json* records = _collections.find(textAt(args, "key"));
        return BackendCore::_ok(Json{{"records", records ? *records : Json::array()}});
    }
    if (method == QLatin1String("insert")) {
        // Collections share the counter: a first insert into one gets 1, the next insert into
        // another gets 2.
        const qint64 id = _nextId++;
        const QString key = textAt(args, "key");
        // The record's own "id", when it has one, replaces the number in the first place.
        Json record = {{"id", id}};
        const Json fields = objectAt(args, "record");
        for (const auto& [name, value] : fields.items())
            record[name] = value;
        // find gives null for an unknown key, so the array must exist before the push below
        // dereferences the result.
        if (!_collections.contains(key))
            _collections.insertOrAssign(key, Json::array());
        _collections.find(key)->push_back(std::move(record));
        return BackendCore::_ok(Json{{"id", id}});
    }
    if (method == QLatin1String("status")) {
        return BackendCore::_ok(Json{{"provider", "in-memory"},
                                     {"docs", _docs.size()},
                                     {"record_collections", _collections.size()},
                                     {"note", "进程内存，重启即失；绝不冒充磁盘持久化"}});
    }
    return builtin::unknownMethod(method);
}

}  // namespace pavlune
