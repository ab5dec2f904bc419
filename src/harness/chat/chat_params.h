#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;
class SecretStore;

// Turns the model the user selected in the model list ("model_registry.json") into the engine keys
// of a chat turn payload. A cloud key is the entry's "api_key" where the file still holds it in
// clear, else the credential-store entry its "api_key_ref" names; a "local:" id names a weight file
// by the same listing the model list shows.
class ChatParams {
public:
    ChatParams(const HarnessStore& store, SecretStore* secrets) : _store(store), _secrets(secrets) {}

    // One of {"api_base", "api_key", "model", "model_kind": "cloud"}, the same with "free": true,
    // {"model_kind": "local", "local_model_path"} or {"model_kind": "builtin"}. Never fails.
    QCoro::Task<Json> selected() const;

private:
    QCoro::Task<Json> _select() const;
    QCoro::Task<QString> _keyOf(Json entry) const;

    const HarnessStore& _store;
    SecretStore* _secrets;
};

}  // namespace pavlune
