#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <stdexcept>

#include "harness/core/json.h"
#include "harness/models/model_catalog.h"

class QNetworkAccessManager;

namespace pavlune {

// A hub call that failed; the text follows the caller's own prefix ("HTTP 404", a network error).
class HubError : public std::runtime_error {
public:
    explicit HubError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The online model hub (ModelScope): model search, a repository's GGUF files, and file addresses.
class ModelHub {
public:
    ModelHub(QNetworkAccessManager& network, const ModelHubAddress& address)
        : _network(network), _address(address) {}

    // One page of 20 models matching `query`, as model entries. Throws HubError.
    QCoro::Task<Json> search(QString query) const;
    // The ".gguf" files of the repository `modelPath`, smallest first. Throws HubError.
    QCoro::Task<Json> files(QString modelPath) const;
    // The download address of `file` in the repository `modelPath`. Each "/"-separated segment is
    // percent-encoded, so neither text can add a query or leave the repository's path.
    QUrl fileUrl(const QString& modelPath, const QString& file) const;

    // The entries of a search reply's body ("Data" → "Model" → "Models").
    static Json modelsFrom(const Json& body);
    // The ".gguf" entries of a file-list reply's body ("Data" → "Files"), smallest first.
    static Json filesFrom(const Json& body);

private:
    QNetworkAccessManager& _network;
    const ModelHubAddress& _address;
};

}  // namespace pavlune
