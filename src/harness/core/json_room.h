#pragma once

#include <cstddef>

#include "harness/core/json.h"

namespace pavlune {

// An empty object with room for `keys` keys. An object keeps its keys in a vector of pairs whose
// key is const, so the pairs cannot be moved: each time the vector grows it copies every value
// already there, a large array too. An object that is to hold a large value is built in one of these.
inline Json objectWithRoom(size_t keys) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(keys);
    return object;
}

// Adds `key`, which `object` (an object) does not hold yet, at its end. An object's own emplace first
// compares the key with every key already there.
inline void emplaceNewKey(Json& object, const char* key, Json value) {
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
        .emplace_back(key, std::move(value));
}

}  // namespace pavlune
