#include "services/update_service.h"

#include <qcoro/qcoronetworkreply.h>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

#include "harness/core/error_text.h"
#include "harness/core/version.h"

namespace pavlune {

namespace {

const char* const kNotes = "已修复已知问题";

QList<qint64> versionParts(QString text) {
    text = text.trimmed();
    if (text.startsWith('v') || text.startsWith('V'))
        text.remove(0, 1);
    text = text.section('+', 0, 0).section('-', 0, 0);
    QList<qint64> parts;
    for (const QString& piece : text.split('.'))
        parts << piece.trimmed().toLongLong();  // not a number: 0
    return parts;
}

}  // namespace

QString UpdateService::installedVersion() {
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QString::fromLatin1(kVersion) : version.section('+', 0, 0);
}

int UpdateService::compareVersions(const QString& a, const QString& b) {
    const QList<qint64> left = versionParts(a);
    const QList<qint64> right = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = i < left.size() ? left[i] : 0;
        const qint64 r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QString UpdateService::formatSize(std::optional<qint64> bytes) {
    if (!bytes || *bytes <= 0)
        return QStringLiteral("大小未知");
    if (*bytes < 1024)
        return QString::number(*bytes) + " B";
    if (*bytes >= 1048576)
        return QString::number(double(*bytes) / 1048576.0, 'f', 1) + " MB";
    return QString::number(double(*bytes) / 1024.0, 'f', 1) + " KB";
}

UpdateInfo UpdateService::fromRelease(const Json& release, const QString& current) {
    UpdateInfo info;
    info.current = current;
    if (!release.is_object()) {
        info.error = QStringLiteral("Releases API 响应结构异常");
        return info;
    }
    QString tag = textAt(release, "tag_name");
    if (tag.isEmpty()) {
        info.error = QStringLiteral("最新 Release 缺少 tag_name");
        return info;
    }
    if (tag.startsWith('v') || tag.startsWith('V'))
        tag.remove(0, 1);
    info.latest = tag;
    info.notes = QString::fromUtf8(kNotes);

    const Json assets = valueAt(release, "assets");
    bool chosen = false;
    for (const Json& asset : assets.is_array() ? assets : Json::array()) {
        if (!asset.is_object())
            continue;
        const QString name = textAt(asset, "name");
        const QString url = textAt(asset, "browser_download_url");
        if (url.isEmpty())
            continue;
        const QString lower = name.toLower();
        if (lower == QLatin1String("sha256sums.txt")) {
            info.sumsUrl = url;
        } else if (!chosen && lower.contains("windows") &&
                   (lower.endsWith(".exe") || lower.endsWith(".zip"))) {
            chosen = true;
            info.assetName = name;
            info.apkUrl = url;
            const Json size = valueAt(asset, "size");
            if (size.is_number())
                info.size = size.get<qint64>();
            const QString digest = textAt(asset, "digest");
            if (digest.startsWith("sha256:"))
                info.sha256 = digest.mid(7).toLower();
        }
    }
    const bool newer = compareVersions(tag, current) > 0;
    if (newer && !chosen) {
        info.error =
            QStringLiteral("发现新版本 v") + tag + QStringLiteral("，但该 Release 未附带本平台的安装包资产");
        return info;
    }
    info.available = newer;
    return info;
}

QCoro::Task<UpdateInfo> UpdateService::checkLatest() const {
    const QString current = installedVersion();
    UpdateInfo failed;
    failed.current = current;
    QNetworkAccessManager network;
    QUrl url = _repository.api;
    url.setPath(url.path() + "/repos/" + _repository.owner + "/" + _repository.name + "/releases/latest");
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("X-GitHub-Api-Version", "2022-11-28");
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    try {
        const bool finished = co_await qCoro(reply.get()).waitForFinished(_repository.limit);
        if (!finished) {
            reply->abort();
            failed.error = QStringLiteral("检查更新超时（15s）：网络不可达或 GitHub 响应缓慢");
            co_return failed;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0 && reply->error() != QNetworkReply::NoError) {
            failed.error = QStringLiteral("网络请求失败：") + reply->errorString();
            co_return failed;
        }
        if (status == 404) {
            failed.error = QStringLiteral("仓库 ") + _repository.owner + "/" + _repository.name +
                           QStringLiteral(" 尚无已发布的 Release（API 404）");
            co_return failed;
        }
        if (status != 200) {
            failed.error = QStringLiteral("GitHub Releases API 返回 HTTP ") + QString::number(status);
            co_return failed;
        }
        const QByteArray body = reply->readAll();
        co_return fromRelease(parseJsonOrDiscarded(body), current);
    } catch (...) {
        failed.error = QStringLiteral("检查更新失败：") + currentErrorTypeName() + ": " + currentErrorText();
        co_return failed;
    }
}

}  // namespace pavlune
