#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QSysInfo>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "harness/core/release_check.h"
#include "services/release_download.h"
#include "services/update_installer.h"

namespace pavlune {

// Where releases are published: the code-hosting service's REST address and the repository.
struct ReleaseRepository {
    QUrl api = QUrl(QStringLiteral("https://api.github.com"));
    QString owner = "pavlune";
    QString name = "pavlune";
    std::chrono::milliseconds limit{15000};
    // This machine's architecture as Qt names it; picks the release asset.
    QString architecture = QSysInfo::currentCpuArchitecture();

    // The REST address of the preference "pva.release.apiOrigin", else the default one.
    static ReleaseRepository fromSettings();
};

// Where and how a release is downloaded, proven and put in place.
struct InstallSettings {
    QString otaFolder;                 // empty: the documents folder's "ota"
    std::optional<QString> publicKey;  // the minisign key of the checksum list; none: the build's
    ReleaseDownloadLimits limits;
    std::chrono::milliseconds listLimit{20000};  // the checksum list and its signature
    InstallTarget target;
};

// The result of downloadAndInstall.
struct InstallOutcome {
    bool ok = false;                 // the update script runs and the program is about to quit
    std::optional<QString> path;     // the downloaded archive, when ok
    std::optional<QString> message;  // why not, when not ok
};

// Asks the release repository for its latest release and whether it is newer than this build, and
// downloads, proves and installs it. A release is installed only when the SHA-256 of its archive is
// the one its checksum list gives and that list carries a minisign signature by the key pinned in
// the build. Holds no state: callers create one per use.
class UpdateService : public ReleaseCheck {
public:
    using Progress = ReleaseDownload::Progress;

    // The most of the release check's answer that is read: a release lists a few dozen assets.
    static constexpr qint64 kReleaseAnswerCap = 1024 * 1024;
    // The most of the checksum list and of its signature that is read; both are read whole before
    // they are proven, so an outside server must not be able to make them large.
    static constexpr qint64 kChecksumListCap = 64 * 1024;
    static constexpr qint64 kSignatureCap = 4 * 1024;

    explicit UpdateService(ReleaseRepository repository = ReleaseRepository::fromSettings(),
                           InstallSettings install = {})
        : _repository(std::move(repository)), _install(std::move(install)) {}

    // The installed version up to its first "+"; the program's own version when unknown.
    static QString installedVersion();
    // Negative, 0 or positive as `a` is older than, equal to or newer than `b` ("v1.10" > "1.9").
    static int compareVersions(const QString& a, const QString& b);
    static QString formatSize(std::optional<qint64> bytes);

    // Never fails: every failure is an UpdateInfo with `error` set and `available` false.
    QCoro::Task<UpdateInfo> checkLatest() const override;

    // Never fails. `onProgress(received, total)` hears the download as data arrive.
    QCoro::Task<InstallOutcome> downloadAndInstall(UpdateInfo info, Progress onProgress) const;

    // Whether a release asset is this machine's archive: the lower-cased name holds "linux" and
    // the architecture (or a usual other name of it) and ends with ".tar.gz".
    static bool isPlatformAsset(const QString& name, const QString& architecture);
    // The minisign public key given to the build (PAVLUNE_UPDATE_PUBLIC_KEY), empty by default.
    static QString pinnedPublicKey();
    // The SHA-256 that a "sha256sums.txt" list gives for exactly `assetName`, lower-cased; empty
    // when no line names it.
    static QString listedSha256(const QByteArray& list, const QString& assetName);

private:
    // The SHA-256 that the signed checksum list gives for the asset, or why there is none.
    struct ProvenDigest {
        QString sha256;
        QString problem;
    };

    static UpdateInfo fromRelease(const Json& release, const QString& current, const QString& architecture);
    QString otaFolder() const;
    QCoro::Task<ProvenDigest> provenDigest(UpdateInfo info) const;
    // Empty when the downloaded `file` has the release's digest (when it gives one) and `listed`.
    QCoro::Task<QString> verify(UpdateInfo info, QString listed, QString file) const;
    QCoro::Task<InstallOutcome> install(UpdateInfo info, Progress onProgress) const;

    ReleaseRepository _repository;
    InstallSettings _install;
};

}  // namespace pavlune
