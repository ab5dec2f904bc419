#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "harness/community/github_address.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

class QNetworkAccessManager;

namespace pavlune {

class HarnessStore;

// "install_repo" of the "plugin_community" topic: fetches the skill documents and the plugin.json
// of one GitHub repository into the data folder. Every file written is named by the safe-name rule,
// so no path of the repository reaches outside "skills" or "plugins"; the skill documents start
// disabled, since enabled skills join the system text of every chat turn.
class RepoInstall : private BackendCore {
public:
    // `store`, `network` and `address` must outlive this.
    RepoInstall(HarnessStore& store, QNetworkAccessManager& network, const GithubAddress& address)
        : _store(store), _network(network), _address(address) {}

    // {"ok": true, "name", "repo", "file", "path", "skills", "installed": true}, or a refusal.
    QCoro::Task<Json> _installRepoPlugin(Json payload) const;

    // The paths of a git-tree listing worth fetching, in tree order: blobs named like a skill
    // document or a plug-in manifest, and the top-level README. A path with a "." or ".." segment
    // is left out: it would address a file outside the repository's own place.
    static QStringList matchingPaths(const Json& listing);

private:
    struct RepoFile {
        QString path;
        // The HTTP status; -1 when no complete answer arrived.
        int status = -1;
        QString body;
    };

    QCoro::Task<QStringList> listPaths(QString repo, QString branch) const;
    QCoro::Task<RepoFile> fetchFile(QString repo, QString branch, QString path) const;
    // Writes the skill documents, after entering them in the disabled set; answers how many.
    QCoro::Task<int> writeDocuments(QList<QPair<QString, QString>> documents) const;
    Json refusalFor(const QString& repo, const QList<RepoFile>& files) const;

    HarnessStore& _store;
    QNetworkAccessManager& _network;
    const GithubAddress& _address;
};

}  // namespace pavlune
