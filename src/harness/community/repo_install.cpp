/*
 * Installs a plug-in from a GitHub repository by listing its tree, fetching the files worth having
 * and writing them to the store. _installRepoPlugin drives it: it checks the names, takes paths
 * from listPaths or a fixed fallback, starts one fetchFile per path and sorts the answers into
 * manifests and skill documents. Documents are written first, through writeDocuments, and the
 * descriptor last, because it records how many there were. When no file arrives, refusalFor words
 * the reply and nothing is written.
 */
#include "harness/community/repo_install.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "harness/chat/skill_docs.h"
#include "harness/core/time_util.h"
#include "harness/net/capped_get.h"
#include "harness/net/url_path.h"
#include "harness/plugins/installed_plugin.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// "." and ".." would walk the request to another repository's files.
bool isDotName(const QString& part) {
    return part == QLatin1String(".") || part == QLatin1String("..");
}

// Exactly one slash with a non-empty part on each side: "a/b" passes, "a" and "a/b/c" do not. The
// character class allows dots, so "a/.." fits the pattern and is turned away only by the dot-name
// checks.
bool isRepoName(const QString& repo) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_.\\-]+/[A-Za-z0-9_.\\-]+$"));
    return form.match(repo).hasMatch() && !isDotName(repo.section('/', 0, 0)) &&
           !isDotName(repo.section('/', 1, 1));
}

bool isBranchName(const QString& branch) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_.\\-]+$"));
    return form.match(branch).hasMatch() && !isDotName(branch);
}

// Only a whole segment counts: "docs/../plugin.json" is refused, "docs/a..b/plugin.json" is kept.
bool staysInRepository(const QString& path) {
    const QStringList parts = path.split('/');
    return std::none_of(parts.begin(), parts.end(), isDotName);
}

bool isManifestPath(const QString& path) {
    return path.toLower().endsWith(QLatin1String("plugin.json"));
}

}  // namespace

QStringList RepoInstall::matchingPaths(const Json& listing) {
    QStringList paths;
    const Json tree = valueAt(listing, "tree");
    if (!tree.is_array())
        return paths;
    for (const Json& node : tree) {
        if (!node.is_object() || textAt(node, "type") != QLatin1String("blob"))
            continue;
        const QString path = textAt(node, "path");
        const QString lower = path.toLower();
        // The first two tests are suffix tests, so they match in any folder and also on longer
        // names such as "my-plugin.json". The README test compares the whole path, so
        // "docs/README.md" is not taken.
        const bool wanted = lower.endsWith(QLatin1String("skill.md")) ||
                            lower.endsWith(QLatin1String("plugin.json")) ||
                            lower == QLatin1String("readme.md");
        if (wanted && staysInRepository(path))
            paths << path;
    }
    return paths;
}

QCoro::Task<QStringList> RepoInstall::listPaths(QString repo, QString branch) const {
    QUrl url = GithubAddress::at(_address.api, "/repos/" + repo + "/git/trees/" + branch);
    url.setQuery(QStringLiteral("recursive=1"));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("User-Agent", "pavlune-agent");
    const CappedReply reply =
        co_await cappedGet(&_network, request, _address.treeLimit, _address.maxListingBytes);
    // A failed listing is not an error here: the empty list sends the caller to its fallback
    // names.
    if (reply.status != 200)
        co_return QStringList();
    co_return matchingPaths(parseJsonOrDiscarded(reply.body));
}

// The arguments are taken by value because the coroutine goes on after the call that started it
// has returned. The body is filled only for status 200; the status is handed on in every case so
// that refusalFor can tell a 404 from other failures.
QCoro::Task<RepoInstall::RepoFile> RepoInstall::fetchFile(QString repo, QString branch, QString path) const {
    const QNetworkRequest request(
        GithubAddress::at(_address.raw, "/" + repo + "/" + branch + "/" + encodedUrlPath(path)));
    const CappedReply reply =
        co_await cappedGet(&_network, request, _address.fileLimit, _address.maxFileBytes);
    RepoFile file{path, reply.status, {}};
    if (reply.status == 200)
        file.body = QString::fromUtf8(reply.body);
    co_return file;
}

// Expects files of which none came back with 200, since every status but 404 counts as failed. A
// single 404 shows that the host answered, so statuses 404, -1 and -1 give the "not found" text
// with a count of 1; the "cannot connect" text needs failures and no 404 at all.
Json RepoInstall::refusalFor(const QString& repo, const QList<RepoFile>& files) const {
    int notFound = 0;
    int failed = 0;
    for (const RepoFile& file : files)
        (file.status == 404 ? notFound : failed) += 1;
    if (failed == 0 || notFound >= 1) {
        return _err(QStringLiteral("仓库 ") + repo +
                    QStringLiteral(" 未找到 SKILL.md / plugin.json / README.md（") +
                    QString::number(notFound) + QStringLiteral(" 个 404），未安装"));
    }
    return _err(QStringLiteral("无法连接 ") + _address.raw.host() + QStringLiteral("（") +
                QString::number(failed) + QStringLiteral(" 个文件超时或网络错误），未安装"));
}

QCoro::Task<int> RepoInstall::writeDocuments(QList<QPair<QString, QString>> documents) const {
    if (documents.isEmpty())
        co_return 0;
    // Disabled before they exist: a document must never be offered to the model unasked, not even
    // after an install that stopped half-way.
    const SkillDocs skills(_store);
    // The new names are added to the saved set, so skills disabled earlier stay disabled.
    // Installing again under the same file names also disables documents that had been enabled
    // since.
    QSet<QString> disabled = co_await skills._skillDisabled();
    for (const auto& [file, text] : documents)
        disabled.insert(file);
    skills.writeDisabled(disabled);
    for (const auto& [file, text] : documents)
        _store.writeBytesNow(QStringLiteral("skills/") + file, text.toUtf8());
    co_return int(documents.size());
}

QCoro::Task<Json> RepoInstall::_installRepoPlugin(Json payload) const {
    const QString repo = textAt(payload, "repo").trimmed();
    if (!isRepoName(repo))
        co_return _err(QStringLiteral("非法仓库名：") + repo);
    QString branch = textAt(payload, "branch").trimmed();
    // A missing or unfit branch becomes "main" instead of a refusal. A slash is unfit, so
    // "feature/x" is fetched from "main", and the descriptor records "main" as well.
    if (!isBranchName(branch))
        branch = QStringLiteral("main");
    const QString name = textAt(payload, "name", repo).trimmed();
    if (name.isEmpty())
        co_return _err(QStringLiteral("插件名称为空"));

    QStringList paths = co_await listPaths(repo, branch);
    // Reached both when the listing failed and when it held no wanted file. These names are
    // guesses, and "SKILL.md" and "skill.md" are both tried because no listing tells which
    // spelling exists.
    if (paths.isEmpty())
        paths = QStringList{"plugin.json", "SKILL.md", "skill.md", "README.md"};
    // Cut before any request starts; with more matches than the limit, the later ones in tree
    // order are not fetched.
    paths = paths.mid(0, _address.maxFiles);

    // All at once: each request starts here and runs while the earlier ones are awaited.
    std::vector<QCoro::Task<RepoFile>> pending;
    for (const QString& path : paths)
        pending.push_back(fetchFile(repo, branch, path));
    QList<RepoFile> files;
    // Awaited in starting order, so files keeps the order of paths whichever answer comes first.
    for (QCoro::Task<RepoFile>& task : pending)
        files.append(co_await std::move(task));

    QList<RepoFile> arrived;
    for (const RepoFile& file : files) {
        if (file.status == 200)
            arrived.append(file);
    }
    // One arrived file is enough to go on; the ones that failed are left out without a word in the
    // reply.
    if (arrived.isEmpty())
        co_return refusalFor(repo, files);

    const QString safe = InstalledPlugin::safeName(name);
    Json manifest = Json::object();
    QList<QPair<QString, QString>> documents;
    for (const RepoFile& file : arrived) {
        // Whatever is not a manifest is stored as a skill document, the README included. The
        // plug-in's name goes in front, which keeps the "SKILL.md" of differently named plug-ins
        // apart.
        if (!isManifestPath(file.path)) {
            documents.append({safe + "_" + InstalledPlugin::safeName(file.path) + ".md", file.body});
            continue;
        }
        // With several manifests the last object wins. One that does not parse clears what was
        // read before it, while valid JSON that is not an object leaves it alone.
        const Json decoded = parseJsonOrDiscarded(file.body.toUtf8());
        if (decoded.is_discarded())
            manifest = Json::object();
        else if (decoded.is_object())
            manifest = decoded;
    }
    const int written = co_await writeDocuments(documents);

    // Starts from the manifest so that its other keys survive; the keys set below overwrite the
    // manifest's own values, so it cannot dictate the name, source or skill count.
    Json descriptor = manifest;
    descriptor["name"] = u8(name);
    descriptor["version"] = u8(textAt(manifest, "version"));
    descriptor["source"] = u8(QStringLiteral("GitHub:") + repo + "/" + branch);
    descriptor["repo"] = u8(repo);
    descriptor["skills"] = written;
    descriptor["installed_at"] = u8(localIsoNow());
    InstalledPlugin::write(_store, name, descriptor);

    // With no document written, every arrived file was a manifest, so the first one's path is a
    // manifest path.
    const QString file =
        written > 0 ? QString::number(written) + QStringLiteral(" 个技能文件") : arrived.first().path;
    co_return _ok({{"name", u8(name)},
                   {"repo", u8(repo)},
                   {"file", u8(file)},
                   {"path", u8(_store.file(InstalledPlugin::fileName(name)))},
                   {"skills", written},
                   {"installed", true}});
}

}  // namespace pavlune
