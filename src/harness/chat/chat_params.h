#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;
class SecretStore;

// One of the built-in free models: served by a free gateway, no key needed.
struct FreeModel {
    QString id;  // "kilo-free:" + the gateway's model name
    QString apiBase;
    QString model;
};

// The built-in free models. The gateway address is the preference "pva.freeGateway" (a default
// gateway when unset).
QList<FreeModel> builtinFreeModels();

// Turns the model the user selected in the model list ("model_registry.json") into the engine keys
// of a chat turn payload. Cloud keys are taken from the credential store by the entry's
// "api_key_ref"; an entry that still holds its key in "api_key" is read from there.
class ChatParams {
public:
    ChatParams(const HarnessStore& store, SecretStore* secrets) : _store(store), _secrets(secrets) {}

    // One of {"api_base", "api_key", "model", "model_kind": "cloud"}, the same with "free": true,
    // {"model_kind": "local", "local_model_path"} or {"model_kind": "builtin"}. Never fails.
    QCoro::Task<Json> selected() const;

private:
    QCoro::Task<Json> _select() const;
    QCoro::Task<QString> _keyOf(const Json& entry) const;

    const HarnessStore& _store;
    SecretStore* _secrets;
};

}  // namespace pavlune
