#include "harness/store/durable_file.h"

#include <QFileInfo>
#include <optional>

#include "harness/core/confined_folder.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

QString systemText(const std::system_error& error) {
    return QString::fromLocal8Bit(error.code().message());
}

// What `write` returns; its failures as the store's errors.
template <typename Write>
auto translated(const QString& folderPath, const QString& name, const Write& write) {
    const QString target = folderPath + "/" + name;
    try {
        return write();
    } catch (const ConfinementError& error) {
        if (error.unsupported())
            throw StoreError(QString::fromUtf8(error.what()));
        throw StoreError(QStringLiteral("路径越界被拒绝：") + name);
    } catch (const ReplaceError& error) {
        const QString temporary = folderPath + "/" + error.temporary();
        switch (error.step()) {
            case ReplaceError::Step::CreateTemporary:
                throw StoreError(QStringLiteral("无法写入文件：") + temporary + "（" + systemText(error) +
                                 "）");
            case ReplaceError::Step::Write:
                throw StoreError(QStringLiteral("写入文件失败：") + temporary + "（" + systemText(error) +
                                 "）");
            case ReplaceError::Step::Rename:
                throw StoreError(QStringLiteral("无法替换文件：") + target);
            case ReplaceError::Step::SyncFolder:
                throw StoreError(QStringLiteral("无法同步文件夹：") + QFileInfo(temporary).absolutePath());
        }
        throw;
    } catch (const std::system_error& error) {
        throw StoreError(QStringLiteral("无法写入文件：") + target + "（" + systemText(error) + "）");
    }
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = quint64(status.st_dev);
    identity.inode = quint64(status.st_ino);
    identity.size = qint64(status.st_size);
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return identity;
}

FileIdentity DurableFile::replace(const ConfinedFolder& folder, const QString& folderPath,
                                  const QString& name, std::string_view bytes) {
    return translated(folderPath, name, [&] {
        return FileIdentity::of(
            folder.replace(name, QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
    });
}

std::optional<FileIdentity> DurableFile::complete(const ConfinedFolder& folder, const QString& folderPath,
                                                  const QString& name, PreparedReplacement prepared,
                                                  std::string_view end, FileHandle& replaced) {
    return translated(folderPath, name, [&]() -> std::optional<FileIdentity> {
        const std::optional<struct stat> written =
            folder.completeReplacement(std::move(prepared), end, replaced);
        if (!written)
            return std::nullopt;
        return FileIdentity::of(*written);
    });
}

FileIdentity DurableFile::replace(const QString& target, std::string_view bytes) {
    const QFileInfo info(target);
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(info.absolutePath());
    } catch (const std::system_error& error) {
        throw StoreError(QStringLiteral("无法写入文件：") + target + "（" + systemText(error) + "）");
    }
    return replace(*folder, info.absolutePath(), info.fileName(), bytes);
}

}  // namespace pavlune
