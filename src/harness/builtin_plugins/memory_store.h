#pragma once

#include <QString>

#include "harness/core/json.h"
#include "harness/plugin_kernel/insertion_ordered_map.h"

namespace pavlune {

// The process-memory storage behind the "in-memory" provider of core/storage. Nothing of it is
// written to disk; it lives as long as the plug-in set that made it, across unmounts of core.storage.
class MemoryStore {
public:
    // Answers one provider method (read_json, write_json, records, insert, status).
    Json invoke(const QString& method, const Json& args);

private:
    InsertionOrderedMap<QString, Json> _docs;
    InsertionOrderedMap<QString, Json> _collections;
    // One counter for every collection.
    qint64 _nextId = 1;
};

}  // namespace pavlune
