/*
 * Looks up the latest release, compares it with the running version, and downloads, proves and
 * installs it. checkLatest turns the REST answer into an UpdateInfo through fromRelease, and a
 * caller hands such a value to downloadAndInstall. The order inside install matters: local
 * conditions first, then the signed checksum list, then the archive, whose hash must match before
 * the installer gets it. Both entry points catch exceptions and return them as text. The service
 * itself changes no member; the archive in the ota folder is all that one run leaves for the next.
 */
#include "services/update_service.h"

#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include "harness/core/error_text.h"
#include "harness/core/preference.h"
#include "harness/core/version.h"
#include "harness/net/capped_get.h"
#include "harness/plugins/installed_plugin.h"
#include "harness/store/data_folder.h"
#include "services/minisign_verifier.h"

namespace pavlune {

namespace {

// fromRelease gives this text as the notes of whatever release it reads; the release's own
// description is not used.
const char* const kNotes = "已修复已知问题";

// Turns a version into numbers for compareVersions: "v1.10.0-rc1+5" loses its "v", then "+5", then
// "-rc1", and gives 1, 10, 0. Empty text still gives one part, 0.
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

// The other names release archives give an architecture, as Qt names it.
QStringList architectureNames(const QString& architecture) {
    if (architecture == QLatin1String("x86_64"))
        return {"x86_64", "amd64", "x64"};
    if (architecture == QLatin1String("arm64"))
        return {"arm64", "aarch64"};
    if (architecture == QLatin1String("i386"))
        return {"i386", "i686"};
    // An architecture without a list of its own matches only itself, in lower case because
    // isPlatformAsset searches a lower-cased file name.
    return {architecture.toLower()};
}

// The outcome of hashing a file: `hex` counts only while `error` is empty.
struct Digest {
    QString hex;
    QString error;
};

// Read as a stream, so that no archive is ever held whole in memory.
Digest fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end and returns false when it cannot, so a read that breaks
    // off gives an error and not the digest of half a file.
    if (!hash.addData(&file))
        return {{}, file.errorString()};
    // toHex writes lower-case digits. The digests it is compared with are lower-cased too, so
    // verify can use plain string comparison.
    return {QString::fromLatin1(hash.result().toHex()), {}};
}

QString mismatch(const QString& expected, const QString& actual) {
    return QStringLiteral("SHA256 校验不通过：安装包可能被篡改（期望 ") + expected +
           QStringLiteral("，实际 ") + actual + QStringLiteral("）");
}

InstallOutcome failedWith(const QString& message) {
    InstallOutcome outcome;
    outcome.message = message;
    return outcome;
}

}  // namespace

// The preference changes the address alone; owner, name, time limit and architecture keep their
// defaults.
ReleaseRepository ReleaseRepository::fromSettings() {
    ReleaseRepository repository;
    if (const std::optional<QString> api = preferenceText("pva.release.apiOrigin"))
        repository.api = QUrl(*api);
    return repository;
}

QString UpdateService::installedVersion() {
    // "1.4.0+12" becomes "1.4.0". When the application has set no version, kVersion is returned
    // uncut.
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QString::fromLatin1(kVersion) : version.section('+', 0, 0);
}

// The first differing part decides: for "v1.10" and "1.9" the first parts are equal, then 10 > 9
// gives 1. Since versionParts drops suffixes, "1.2.0-rc1" and "1.2.0" compare as equal, so neither
// is offered as an update of the other.
int UpdateService::compareVersions(const QString& a, const QString& b) {
    const QList<qint64> left = versionParts(a);
    const QList<qint64> right = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is filled up with zeros, which makes "1.2" equal to "1.2.0".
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

bool UpdateService::isPlatformAsset(const QString& name, const QString& architecture) {
    const QString lower = name.toLower();
    // The ending is tested on the whole name, so a companion such as
    // "x-linux-amd64.tar.gz.minisig" is not taken for the archive.
    if (!lower.contains(QLatin1String("linux")) || !lower.endsWith(QLatin1String(".tar.gz")))
        return false;
    for (const QString& alias : architectureNames(architecture)) {
        if (lower.contains(alias))
            return true;
    }
    return false;
}

QString UpdateService::pinnedPublicKey() {
    return QStringLiteral(PAVLUNE_UPDATE_PUBLIC_KEY);
}

// Reads lines of the form "hash  name" and returns the hash of the first one whose name is equal,
// case included. A partial match would let one asset be accepted with the digest of another.
QString UpdateService::listedSha256(const QByteArray& list, const QString& assetName) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& line : QString::fromUtf8(list).split('\n')) {
        // trimmed also drops the "\r" of a list with Windows line ends, which would otherwise
        // stick to the file name.
        QStringList fields = line.trimmed().split(space, Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        const QString hash = fields.takeFirst().toLower();
        // A name with spaces was split as well and is put together again; a run of several spaces
        // comes back as one.
        QString name = fields.join(' ');
        // "*" marks a binary-mode line of sha256sum.
        if (name.startsWith('*'))
            name.remove(0, 1);
        if (name == assetName)
            return hash;
    }
    return {};
}

// Judges a release from its JSON alone, without network access. An early return carries `error`,
// with the fields filled so far left in place, so a caller can still show the latest version when
// only the package is missing.
UpdateInfo UpdateService::fromRelease(const Json& release, const QString& current,
                                      const QString& architecture) {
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
    // Stored without its "v" because the message below puts one in front itself.
    if (tag.startsWith('v') || tag.startsWith('V'))
        tag.remove(0, 1);
    info.latest = tag;
    info.notes = QString::fromUtf8(kNotes);

    const Json assets = valueAt(release, "assets");
    bool chosen = false;
    // An absent or malformed asset list is walked as an empty one, so it counts as a release
    // without a package. The list is read to its end even after an archive is chosen, since the
    // checksum list may come later.
    for (const Json& asset : assets.is_array() ? assets : Json::array()) {
        if (!asset.is_object())
            continue;
        const QString name = textAt(asset, "name");
        const QString url = textAt(asset, "browser_download_url");
        if (url.isEmpty())
            continue;
        const QString lower = name.toLower();
        if (lower == QLatin1String("sha256sums.txt")) {
            // The last checksum list wins, whereas `chosen` makes the first fitting archive win.
            // Name, address, size and digest thus come from the same asset.
            info.sumsUrl = url;
        } else if (!chosen && isPlatformAsset(name, architecture)) {
            chosen = true;
            info.assetName = name;
            info.apkUrl = url;
            const Json size = valueAt(asset, "size");
            // get would throw on a value that is not a number. Without a size, install cannot
            // recognise a finished download and fetches the archive again.
            if (size.is_number())
                info.size = size.get<qint64>();
            const QString digest = textAt(asset, "digest");
            // "sha256:" is 7 characters long. A digest of another kind is ignored, and verify then
            // relies on the signed list alone.
            if (digest.startsWith("sha256:"))
                info.sha256 = digest.mid(7).toLower();
        }
    }
    const bool newer = compareVersions(tag, current) > 0;
    // A missing package is an error only when there is something to install; an up-to-date program
    // gets a plain "not available".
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
    // Appended to the path of the configured address, so a prefix survives: "/api/v3" gives
    // "/api/v3/repos/pavlune/pavlune/releases/latest".
    url.setPath(url.path() + "/repos/" + _repository.owner + "/" + _repository.name + "/releases/latest");
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("X-GitHub-Api-Version", "2022-11-28");
    try {
        const CappedReply reply = co_await cappedGet(&network, request, _repository.limit, kReleaseAnswerCap);
        switch (reply.failure) {
        case CappedFailure::None:
            break;
        case CappedFailure::TimedOut:
            // The 15 s are written into the text and match the default `limit` of
            // ReleaseRepository; a change of one needs a change of the other.
            failed.error = QStringLiteral("检查更新超时（15s）：网络不可达或 GitHub 响应缓慢");
            co_return failed;
        case CappedFailure::TooLarge:
            failed.error = QStringLiteral("检查更新失败：Releases API ") + reply.error;
            co_return failed;
        case CappedFailure::Network:
            failed.error = QStringLiteral("网络请求失败：") + reply.error;
            co_return failed;
        }
        if (reply.status == 404) {
            failed.error = QStringLiteral("仓库 ") + _repository.owner + "/" + _repository.name +
                           QStringLiteral(" 尚无已发布的 Release（API 404）");
            co_return failed;
        }
        if (reply.status != 200) {
            failed.error = QStringLiteral("GitHub Releases API 返回 HTTP ") + QString::number(reply.status);
            co_return failed;
        }
        // The body needs no check of its own here: fromRelease answers anything that is not a JSON
        // object with an error.
        co_return fromRelease(parseJsonOrDiscarded(reply.body), current, _repository.architecture);
    } catch (...) {
        failed.error = QStringLiteral("检查更新失败：") + currentErrorTypeName() + ": " + currentErrorText();
        co_return failed;
    }
}

QString UpdateService::otaFolder() const {
    return _install.otaFolder.isEmpty() ? DataFolder::documents() + QStringLiteral("/ota")
                                        : _install.otaFolder;
}

QCoro::Task<InstallOutcome> UpdateService::downloadAndInstall(UpdateInfo info, Progress onProgress) const {
    try {
        // Awaited inside the try block: returning install's task unawaited would let its
        // exceptions pass by the handler below.
        co_return co_await install(std::move(info), std::move(onProgress));
    } catch (...) {
        co_return failedWith(currentErrorTypeName() + ": " + currentErrorText());
    }
}

// Each check that fails ends the run before the costlier step after it. Exceptions, such as the
// StateError of a failed apply, are left to downloadAndInstall.
QCoro::Task<InstallOutcome> UpdateService::install(UpdateInfo info, Progress onProgress) const {
    const QString url = info.apkUrl.value_or(QString());
    if (url.isEmpty())
        co_return failedWith(QStringLiteral("没有可用的安装包下载链接（Release 未附带本平台资产）"));
    const QString folder = otaFolder();
    QDir().mkpath(folder);
    // The file on disk gets the name that safeName returns, but provenDigest looks up the
    // unchanged asset name. Both fall back to the file name in the address and must keep the same
    // fallback, or the list entry would not be found.
    const QString assetName = info.assetName.value_or(QUrl(url).fileName());
    const QString target = folder + QLatin1Char('/') + InstalledPlugin::safeName(assetName);
    // Without the pinned key nothing could prove the archive, so nothing is fetched.
    if (!MinisignVerifier(_install.publicKey.value_or(pinnedPublicKey())).hasKey()) {
        QFile::remove(target);
        co_return failedWith(
            QStringLiteral("本程序构建时未固定更新签名公钥，无法证明更新包来自发布者，已取消安装"));
    }
    if (info.sumsUrl.value_or(QString()).isEmpty()) {
        co_return failedWith(QStringLiteral(
            "该 Release 未附带签名的校验清单（sha256sums.txt），无法证明更新包来自发布者，已取消安装"));
    }
    UpdateInstaller installer(_install.target);
    const QString refusal = installer.refusal();
    if (!refusal.isEmpty())
        co_return failedWith(refusal);

    // The signed list is proven before the archive is fetched: an unproven release costs no download.
    const ProvenDigest listed = co_await provenDigest(info);
    if (!listed.problem.isEmpty()) {
        QFile::remove(target);
        co_return failedWith(listed.problem);
    }

    const qint64 size = info.size.value_or(0);
    const QFileInfo existing(target);
    // An archive left by an earlier run is reused when its size is exactly the announced one. With
    // an unknown size, 0 here, it is always fetched again.
    const bool complete = existing.exists() && size > 0 && existing.size() == size;
    ReleaseDownload download(_install.limits);
    if (complete) {
        // Nothing is downloaded, so the listener is told at once that all bytes are there.
        onProgress(size, size);
    } else {
        QFile::remove(target);
        co_await download.fetch(QUrl(url), target, size, onProgress);
    }
    // Runs for a reused archive too, because an equal size says nothing about its content. A file
    // that fails is deleted; otherwise its size would make the next run reuse it and fail again.
    const QString problem = co_await verify(info, listed.sha256, target);
    if (!problem.isEmpty()) {
        QFile::remove(target);
        co_return failedWith(problem);
    }
    // Returns once the script has been started, and throws otherwise, so `ok` below is never set
    // for an update that did not begin.
    co_await installer.apply(target);
    InstallOutcome outcome;
    outcome.ok = true;
    outcome.path = target;
    co_return outcome;
}

// Fetches the list, then its signature, and reads a digest from the list only after the signature
// has been accepted. Exactly one of `problem` and `sha256` is filled in what it returns.
QCoro::Task<UpdateService::ProvenDigest> UpdateService::provenDigest(UpdateInfo info) const {
    ProvenDigest proven;
    const QString sumsUrl = info.sumsUrl.value_or(QString());
    QNetworkAccessManager network;
    const CappedReply list =
        co_await cappedGet(&network, QNetworkRequest(QUrl(sumsUrl)), _install.listLimit, kChecksumListCap);
    // A transfer that failed is reported by its own text; the status is looked at only when there
    // was an answer.
    if (!list.error.isEmpty()) {
        proven.problem = QStringLiteral("无法获取校验清单：") + list.error;
        co_return proven;
    }
    if (list.status != 200) {
        proven.problem = QStringLiteral("无法获取校验清单（HTTP %1）").arg(list.status);
        co_return proven;
    }
    const CappedReply signature = co_await cappedGet(
        &network, QNetworkRequest(QUrl(sumsUrl + QStringLiteral(".minisig"))), _install.listLimit, kSignatureCap);
    if (!signature.error.isEmpty()) {
        proven.problem = QStringLiteral("无法获取校验清单签名：") + signature.error;
        co_return proven;
    }
    if (signature.status != 200) {
        proven.problem =
            QStringLiteral("无法获取校验清单签名 sha256sums.txt.minisig（HTTP %1）").arg(signature.status);
        co_return proven;
    }
    // The signature covers the list's exact bytes, so the body is passed as received, before any
    // decoding or splitting. An empty result means it is proven.
    proven.problem =
        MinisignVerifier(_install.publicKey.value_or(pinnedPublicKey())).verify(list.body, signature.body);
    if (!proven.problem.isEmpty())
        co_return proven;
    const QString assetName = info.assetName.value_or(QUrl(info.apkUrl.value_or(QString())).fileName());
    proven.sha256 = listedSha256(list.body, assetName);
    // A validly signed list that leaves this asset out proves nothing about it, so that counts as
    // a failure as well.
    if (proven.sha256.isEmpty()) {
        proven.problem = QStringLiteral("校验清单中没有 ") + assetName +
                         QStringLiteral(" 的条目：安装包的 SHA256 未经验证，已取消安装");
    }
    co_return proven;
}

QCoro::Task<QString> UpdateService::verify(UpdateInfo info, QString listed, QString file) const {
    // Hashing a large archive takes a while, so it runs on a thread pool and the calling thread
    // stays free. The parameters are values because they must outlive this suspension.
    const Digest digest = co_await QtConcurrent::run(fileSha256, file);
    if (!digest.error.isEmpty())
        co_return QStringLiteral("校验失败：") + digest.error;
    // The release's own digest only proves the transfer; the signed list proves the publisher.
    const QString releaseDigest = info.sha256.value_or(QString()).toLower();
    // Optional: a release that gives no digest skips this test.
    if (!releaseDigest.isEmpty() && releaseDigest != digest.hex)
        co_return mismatch(releaseDigest, digest.hex);
    // Required: an empty `listed` could never equal the 64 digits of a real digest, so it fails
    // here too.
    if (listed != digest.hex)
        co_return mismatch(listed, digest.hex);
    co_return QString();
}

}  // namespace pavlune
