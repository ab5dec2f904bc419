#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "harness/core/release_check.h"

namespace pavlune {

// Where releases are published: the code-hosting service's REST address and the repository.
struct ReleaseRepository {
    QUrl api = QUrl("https://api.github.com");
    QString owner = "pavlune";
    QString name = "pavlune";
    std::chrono::milliseconds limit{15000};
};

// Asks the release repository for its latest release and whether it is newer than this build.
// Holds no state: callers create one per use.
class UpdateService : public ReleaseCheck {
public:
    explicit UpdateService(ReleaseRepository repository = {}) : _repository(std::move(repository)) {}

    // The installed version up to its first "+"; the program's own version when unknown.
    static QString installedVersion();
    // Negative, 0 or positive as `a` is older than, equal to or newer than `b` ("v1.10" > "1.9").
    static int compareVersions(const QString& a, const QString& b);
    static QString formatSize(std::optional<qint64> bytes);

    // Never fails: every failure is an UpdateInfo with `error` set and `available` false.
    QCoro::Task<UpdateInfo> checkLatest() const override;

private:
    static UpdateInfo fromRelease(const Json& release, const QString& current);

    ReleaseRepository _repository;
};

}  // namespace pavlune
