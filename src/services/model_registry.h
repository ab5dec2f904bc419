#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <memory>
#include <optional>

#include "harness/core/json.h"
#include "services/model_entry.h"

namespace pavlune {

class HarnessStore;
class SecretStore;

// The chat models the user can choose from and the choice: the user's cloud endpoints (kept in the
// data folder's "model_registry.json", their keys in the key store), the local weight files, the
// free gateway models and the built-in engine.
class ModelRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList entries READ entriesVariant NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(QVariantMap selected READ selectedVariant NOTIFY changed)
public:
    static constexpr const char* kFile = "model_registry.json";

    ModelRegistry(const HarnessStore& store, std::shared_ptr<SecretStore> secrets, QObject* parent = nullptr);

    // A registry over `store`, refreshed once.
    static QCoro::Task<std::unique_ptr<ModelRegistry>> load(const HarnessStore& store,
                                                            std::shared_ptr<SecretStore> secrets);

    // Re-reads the file and the weight folders, repairs the selection in memory and notifies. A key
    // still held in clear by the file is moved to the key store and the file rewritten without it.
    QCoro::Task<> refresh();

    // Cloud entries, local entries, the free models, the built-in engine.
    QList<ModelEntry> entries() const;
    const QList<ModelEntry>& cloudEntries() const { return _cloud; }
    const QList<ModelEntry>& localEntries() const { return _local; }
    std::optional<ModelEntry> byId(const QString& id) const;
    // The selected entry; the built-in engine when the id names none.
    ModelEntry selected() const;
    const QString& selectedId() const { return _selectedId; }

    // An id that names no entry selects the built-in engine. Writes the file.
    QCoro::Task<> setSelected(QString id);
    // Adds or replaces a cloud entry and selects it. Nothing on success, else the message to show.
    QCoro::Task<std::optional<QString>> addCloud(QString apiBase, QString key, QString modelName,
                                                 QString name);
    // Removes the cloud entries with this id and their keys.
    QCoro::Task<> removeCloud(QString id);

    // The chat parameters of the selection.
    Json chatParams() const { return paramsOf(selected()); }
    static Json paramsOf(const ModelEntry& entry);

signals:
    void changed();

private:
    // Stores the keys not yet in the key store, then writes the file. False, with the file
    // untouched, when the key store refused a key.
    QCoro::Task<bool> _persist();
    // Moves clear keys of the file `registry` to the key store; rewrites the file when any moved.
    QCoro::Task<> _migrateKeys(Json registry);
    QCoro::Task<QList<ModelEntry>> _readCloud(Json list);
    QList<ModelEntry> _scanLocal() const;
    void _repairSelection();

    QVariantList entriesVariant() const;
    QVariantMap selectedVariant() const { return selected().toVariant(); }

    const HarnessStore& _store;
    std::shared_ptr<SecretStore> _secrets;
    QList<ModelEntry> _cloud;
    QList<ModelEntry> _local;
    QString _selectedId = QString::fromLatin1(ModelEntry::kBuiltinEngineId);
};

}  // namespace pavlune
