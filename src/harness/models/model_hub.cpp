/*
 * Talks to the model hub over HTTP and reduces its replies to small entries. search and files each
 * build a request, hand the reply to fetchJson and pass the decoded body to modelsFrom or
 * filesFrom. Transport, status and decoding failures surface as HubError, whereas a valid JSON
 * body of an unexpected shape just gives an empty list. The network manager and the address are
 * held by reference, so both must outlive the ModelHub.
 */
#include "harness/models/model_hub.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/signal_wait.h"
#include "harness/net/url_path.h"

namespace pavlune {

namespace {

// The list at `keys` inside `body`; empty when a step is missing or of another kind.
Json listAt(const Json& body, std::initializer_list<const char*> keys) {
    // Walks by pointer so that only the final list is copied, not each level on the way down.
    const Json* node = &body;
    for (const char* key : keys) {
        if (!node->is_object() || !node->contains(key))
            return Json::array();
        node = &(*node)[key];
    }
    return node->is_array() ? *node : Json::array();
}

// The first of `keys` whose text is not empty.
QString firstText(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString text = textAt(object, key);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// A missing value, a fraction or a number sent as text counts as 0, so callers can rely on an
// integer.
qint64 integerAt(const Json& object, const char* key) {
    const Json value = valueAt(object, key);
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Prefers the Chinese name and falls back to "Name"; tasks with neither are dropped.
Json taskNames(const Json& tasks) {
    Json names = Json::array();
    for (const Json& task : tasks.is_array() ? tasks : Json::array()) {
        const QString name = task.is_object() ? firstText(task, {"ChineseName", "Name"}) : QString();
        if (!name.isEmpty())
            names.push_back(u8(name));
    }
    return names;
}

Json tagTexts(const Json& tags) {
    Json texts = Json::array();
    for (const Json& tag : tags.is_array() ? tags : Json::array())
        texts.push_back(u8(textOf(tag)));
    return texts;
}

// Sends `request`, waits for the answer within the limit and returns the decoded JSON body of a
// 200 answer. Throws HubError for every failure.
QCoro::Task<Json> fetchJson(std::unique_ptr<QNetworkReply> reply, std::chrono::milliseconds limit) {
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // run into the limit. The coroutine owns the reply until it returns or throws.
    const bool finished =
        reply->isFinished() || co_await signalWithin(reply.get(), &QNetworkReply::finished, limit);
    if (!finished) {
        reply->abort();
        throw HubError(QStringLiteral("等待响应超时"));
    }
    // Without an HTTP answer, as when the connection is refused, the attribute is missing and
    // converts to 0; the network error text is then the useful one. Once a status exists, it is
    // reported instead, and even another 2xx code counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw HubError(reply->errorString());
    if (status != 200)
        throw HubError(QStringLiteral("HTTP ") + QString::number(status));
    const QByteArray body = reply->readAll();
    const Json decoded = parseJsonOrDiscarded(body);
    if (decoded.is_discarded())
        throw HubError(QStringLiteral("响应不是合法的 JSON"));
    co_return decoded;
}

}  // namespace

QCoro::Task<Json> ModelHub::search(QString query) const {
    QNetworkRequest request(_address.at(QStringLiteral("/api/v1/dolphin/models")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0");
    const Json body = {
        {"Name", u8(query)}, {"Query", u8(query)}, {"PageSize", 20}, {"PageNumber", 1}, {"Sort", "Default"}};
    std::unique_ptr<QNetworkReply> reply(_network.put(request, QByteArray::fromStdString(body.dump())));
    const Json decoded = co_await fetchJson(std::move(reply), _address.limit);
    co_return modelsFrom(decoded);
}

QCoro::Task<Json> ModelHub::files(QString modelPath) const {
    QUrl url = _address.at(QStringLiteral("/api/v1/models/") + encodedUrlPath(modelPath) +
                           QStringLiteral("/repo/files"));
    QUrlQuery query;
    // The same branch that fileUrl puts in its "/resolve/master/" path, so listed files and their
    // download addresses refer to one revision.
    query.addQueryItem(QStringLiteral("Revision"), QStringLiteral("master"));
    query.addQueryItem(QStringLiteral("Recursive"), QStringLiteral("true"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Mozilla/5.0 (Windows NT 10.0) Chrome/124.0");
    std::unique_ptr<QNetworkReply> reply(_network.get(request));
    const Json decoded = co_await fetchJson(std::move(reply), _address.limit);
    co_return filesFrom(decoded);
}

QUrl ModelHub::fileUrl(const QString& modelPath, const QString& file) const {
    return _address.at(QStringLiteral("/models/") + encodedUrlPath(modelPath) +
                       QStringLiteral("/resolve/master/") + encodedUrlPath(file));
}

Json ModelHub::modelsFrom(const Json& body) {
    Json models = Json::array();
    for (const Json& element : listAt(body, {"Data", "Model", "Models"})) {
        if (!element.is_object())
            continue;
        const QString owner = firstText(element, {"Path", "Namespace"});
        const QString name = textAt(element, "Name");
        // Both parts are needed for the path: owner "Qwen" and name "Demo" give "Qwen/Demo", the
        // owner/name form in which the hub addresses a repository.
        if (owner.isEmpty() || name.isEmpty())
            continue;
        models.push_back({{"path", u8(owner + "/" + name)},
                          {"name", u8(name)},
                          {"chinese_name", u8(textAt(element, "ChineseName"))},
                          {"owner", u8(owner)},
                          {"downloads", integerAt(element, "Downloads")},
                          {"likes", integerAt(element, "Likes")},
                          {"tasks", taskNames(valueAt(element, "Tasks"))},
                          {"tags", tagTexts(valueAt(element, "Tags"))}});
    }
    return models;
}

Json ModelHub::filesFrom(const Json& body) {
    Json files = Json::array();
    for (const Json& element : listAt(body, {"Data", "Files"})) {
        if (!element.is_object())
            continue;
        const QString path = firstText(element, {"Path", "Name"});
        // The extension is compared in lower case, so "Model.GGUF" is kept; an entry without a
        // path fails the test too.
        if (!path.toLower().endsWith(QLatin1String(".gguf")))
            continue;
        // The name is the last segment: "q4/a.gguf" is shown as "a.gguf", and a path without a
        // slash stays whole.
        files.push_back(
            {{"path", u8(path)}, {"name", u8(path.section('/', -1))}, {"size", integerAt(element, "Size")}});
    }
    // integerAt has made every size an integer, so the comparison cannot throw on type. Entries of
    // unknown size carry 0 and come first; equal sizes keep the hub's order.
    std::stable_sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
        return a["size"].get<qint64>() < b["size"].get<qint64>();
    });
    return files;
}

}  // namespace pavlune
