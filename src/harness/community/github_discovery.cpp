/*
 * Asks GitHub's repository search, then the registry file, and merges both into one list of items
 * with the same fields. A search failure is kept as text instead of being returned at once, so the
 * registry can still supply results; the text ends up as "partial_error", or as the refusal when
 * the list is empty. A registry failure leaves no message. The static converters work on parsed
 * JSON alone and need no network.
 */
#include "harness/community/github_discovery.h"

#include <QNetworkRequest>

#include "harness/core/json_args.h"
#include "harness/net/capped_get.h"

namespace pavlune {

namespace {

const QString kRegistrySource = QStringLiteral("官方注册表");

// The MCP topic is fixed, while the other two come from the address and so from preferences. A
// kind that is neither "mcp" nor "skill" gets the plug-in topic.
QString topicOf(const GithubAddress& address, const QString& kind) {
    if (kind == QLatin1String("mcp"))
        return QStringLiteral("mcp-server");
    if (kind == QLatin1String("skill"))
        return address.skillTopic;
    return address.pluginTopic;
}

// The query string of the search, each value percent-encoded whole ("+" and "&" included), so the
// user's words can only ever be the words searched for.
QString searchQuery(const QString& query, const QString& topic) {
    const QString q =
        query.isEmpty() ? QStringLiteral("topic:") + topic : query + QStringLiteral(" topic:") + topic;
    const QList<QPair<QString, QString>> items = {
        {"q", q}, {"sort", "stars"}, {"order", "desc"}, {"per_page", "20"}};
    QStringList parts;
    // Values are encoded before joining, so only the separators added here stay bare. Searching
    // skills for "c++ lint" gives "q=c%2B%2B%20lint%20topic%3Aclaude-skills" as the first part.
    for (const auto& [key, value] : items)
        parts << key + "=" + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return parts.join('&');
}

// "pushed_at", else "updated_at", as text.
QString updatedOf(const Json& repository) {
    for (const char* key : {"pushed_at", "updated_at"}) {
        // The first key present decides, whatever its value; "updated_at" is read only when
        // "pushed_at" is absent.
        if (repository.contains(key))
            return textOf(repository[key]);
    }
    return {};
}

struct SearchOutcome {
    Json items = Json::array();
    // Empty means the search itself worked, even if it found nothing.
    QString failure;
};

}  // namespace

GithubDiscovery::Headers GithubDiscovery::_githubHeaders() {
    // GitHub's API rejects requests that carry no User-Agent, so that header has to stay.
    return {{"Accept", "application/vnd.github+json"},
            {"X-GitHub-Api-Version", "2022-11-28"},
            {"User-Agent", "pavlune-agent"}};
}

Json GithubDiscovery::searchItems(const Json& body, const QString& kind) {
    Json items = Json::array();
    for (const Json& repository : arrayAt(body, "items")) {
        if (!repository.is_object())
            continue;
        const QString fullName = textAt(repository, "full_name");
        // The full name serves as both the label and the repository. `kind` is copied from the
        // request.
        items.push_back({{"name", u8(fullName)},
                         {"description", u8(textAt(repository, "description"))},
                         {"stars", truncatedAt(repository, "stargazers_count").value_or(0)},
                         {"updated", u8(updatedOf(repository))},
                         {"url", u8(textAt(repository, "html_url"))},
                         {"repo", u8(fullName)},
                         {"branch", u8(textAt(repository, "default_branch", QStringLiteral("main")))},
                         {"source", "GitHub"},
                         {"kind", u8(kind)}});
    }
    return items;
}

Json GithubDiscovery::registryItems(const Json& body, const QUrl& web) {
    Json items = Json::array();
    for (const Json& entry : body.is_array() ? body : arrayAt(body, "plugins")) {
        if (!entry.is_object())
            continue;
        const QString repo = textAt(entry, "repo");
        QString url = textAt(entry, "url");
        // The key's presence decides, not its content: an entry with only "repo" "o/r" gets the
        // web origin plus "/o/r", while an explicit empty "url" stays empty.
        if (!entry.contains("url") && !repo.isEmpty())
            url = GithubAddress::originText(web) + "/" + repo;
        items.push_back({{"name", u8(entry.contains("name") ? textOf(entry["name"]) : repo)},
                         {"description", u8(textAt(entry, "description"))},
                         {"stars", truncatedAt(entry, "stars").value_or(0)},
                         {"updated", u8(textAt(entry, "updated"))},
                         {"url", u8(url)},
                         {"repo", u8(repo)},
                         {"branch", u8(textAt(entry, "branch", QStringLiteral("main")))},
                         {"source", u8(kRegistrySource)},
                         {"kind", u8(textAt(entry, "kind", QStringLiteral("plugin")))}});
    }
    return items;
}

QCoro::Task<Json> GithubDiscovery::_registryPlugins() const {
    const QNetworkRequest request(_address.registry);
    const CappedReply reply =
        co_await cappedGet(&_network, request, _address.registryLimit, _address.maxListingBytes);
    if (reply.status != 200)
        co_return Json::array();
    const Json body = parseJsonOrDiscarded(reply.body);
    if (body.is_discarded())
        co_return Json::array();
    co_return registryItems(body, _address.web);
}

QCoro::Task<Json> GithubDiscovery::_pluginDiscover(Json payload) const {
    QString kind = textAt(payload, "kind", QStringLiteral("plugin"));
    // An unknown kind is searched as "plugin" instead of being refused, and the search items then
    // carry that kind.
    if (kind != QLatin1String("plugin") && kind != QLatin1String("skill") && kind != QLatin1String("mcp"))
        kind = QStringLiteral("plugin");
    const QString query = textAt(payload, "query").trimmed();

    QUrl url = GithubAddress::at(_address.api, QStringLiteral("/search/repositories"));
    // The query is already percent-encoded, so it is taken as it stands.
    url.setQuery(searchQuery(query, topicOf(_address, kind)), QUrl::StrictMode);
    QNetworkRequest request(url);
    for (const auto& [name, value] : _githubHeaders())
        request.setRawHeader(name, value);
    const CappedReply reply =
        co_await cappedGet(&_network, request, _address.searchLimit, _address.maxListingBytes);

    SearchOutcome search;
    // The order of the branches matters: 403 has to be tested before the general case, or its
    // rate-limit text would never be used. A negative status means there is no HTTP status to
    // report, so the reply's own error text is used.
    if (reply.status == 200) {
        const Json body = parseJsonOrDiscarded(reply.body);
        if (body.is_discarded())
            search.failure = QStringLiteral("GitHub 搜索请求失败：响应不是合法的 JSON");
        else
            search.items = searchItems(body, kind);
    } else if (reply.status == 403) {
        search.failure = QStringLiteral("GitHub Search API 限流（匿名 60 次/小时），稍后再试");
    } else if (reply.status >= 0) {
        search.failure = QStringLiteral("GitHub Search API 返回 HTTP ") + QString::number(reply.status);
    } else {
        search.failure = QStringLiteral("GitHub 搜索请求失败：") + reply.error;
    }

    // Runs even after a failed search, and only once the search is over, so the two default limits
    // of 15 and 10 seconds add up. Registry entries come first in the list, whatever the query and
    // kind were.
    Json items = co_await _registryPlugins();
    for (Json& item : search.items)
        items.push_back(std::move(item));
    // If the search got a 403 and the registry gave three entries, the reply is a success with
    // three items and a "partial_error"; with no entries, the 403 text becomes the error.
    if (items.empty()) {
        co_return _err(search.failure.isEmpty()
                           ? QStringLiteral("远端目录暂无结果（GitHub 搜索 + 官方注册表均为空）")
                           : search.failure);
    }
    Json out = _ok(
        {{"items", std::move(items)}, {"query", u8(query)}, {"source", "GitHub Search API + 官方注册表"}});
    if (!search.failure.isEmpty())
        out["partial_error"] = u8(search.failure);
    co_return out;
}

}  // namespace pavlune
