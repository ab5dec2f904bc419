#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QPair>

#include "harness/community/github_address.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

class QNetworkAccessManager;

namespace pavlune {

// "discover" of the "plugin_community" topic: plug-in, skill and MCP-server repositories found by
// GitHub's repository search, behind the entries of the project's own registry file. Anonymous GET
// requests only. A failed search or registry fetch never fails the action by itself.
class GithubDiscovery : private BackendCore {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // `network` and `address` must outlive this.
    GithubDiscovery(QNetworkAccessManager& network, const GithubAddress& address)
        : _network(network), _address(address) {}

    // {"ok": true, "items", "query", "source"[, "partial_error"]}, or a refusal when nothing was found.
    QCoro::Task<Json> _pluginDiscover(Json payload) const;
    // The registry file's entries as discovered items; empty on any failure.
    QCoro::Task<Json> _registryPlugins() const;
    // The search's request headers, in the order sent.
    static Headers _githubHeaders();

    // The discovered items of a search answer's body (its "items"); none for another shape.
    static Json searchItems(const Json& body, const QString& kind);
    // The discovered items of a registry file: a list, or an object holding one under "plugins".
    static Json registryItems(const Json& body, const QUrl& web);

private:
    QNetworkAccessManager& _network;
    const GithubAddress& _address;
};

}  // namespace pavlune
