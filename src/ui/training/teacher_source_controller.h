#pragma once

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <chrono>
#include <memory>

#include "services/model_entry.h"
#include "ui/page_host/page_controller.h"

class QNetworkAccessManager;

namespace pavlune {

class ModelRegistry;

// The teacher model source of the training page: the API form (vendor presets, base address, key,
// model; a connectivity test sent straight to the endpoint; saving as a cloud model of the model
// registry), the saved cloud models with edit and delete, and the local weight files with select
// and delete. Keys of saved models never reach the view: editing one leaves the key field empty,
// and an empty key then keeps the saved one for that same address and model.
class TeacherSourceController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the training page makes its teacher source")
    Q_PROPERTY(QString sourceTab READ sourceTab WRITE setSourceTab NOTIFY changed)
    Q_PROPERTY(QStringList vendorNames READ vendorNames CONSTANT)
    Q_PROPERTY(QString vendorName READ vendorName NOTIFY changed)
    Q_PROPERTY(int vendorIndex READ vendorIndex NOTIFY changed)
    Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString keyHint READ keyHint NOTIFY changed)
    Q_PROPERTY(bool keyVisible READ keyVisible WRITE setKeyVisible NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY changed)
    Q_PROPERTY(QVariantList cloudRows READ cloudRows NOTIFY changed)
    Q_PROPERTY(QVariantList localRows READ localRows NOTIFY changed)
public:
    static inline const QString kApiTab = QStringLiteral("调用 API");
    static inline const QString kLocalTab = QStringLiteral("本地基底模型");

    // `registry` may be null (the lists are empty and its actions say so); `dataFolder` holds the
    // "models" and "downloads" folders of the local weights.
    TeacherSourceController(ModelRegistry* registry, QString dataFolder, PageRequest request,
                            QObject* parent = nullptr);
    ~TeacherSourceController() override;

    QString sourceTab() const { return _tab; }
    void setSourceTab(const QString& tab);
    QStringList vendorNames() const;
    QString vendorName() const { return _vendor; }
    // The vendor's place in `vendorNames`.
    int vendorIndex() const { return int(vendorNames().indexOf(_vendor)); }
    QString baseUrl() const { return _baseUrl; }
    void setBaseUrl(const QString& text);
    QString model() const { return _model; }
    void setModel(const QString& text);
    QString keyHint() const;
    bool keyVisible() const { return _keyVisible; }
    void setKeyVisible(bool visible);
    bool testing() const { return _testing; }
    bool saving() const { return _saving; }
    // Why the last save kept nothing, shown under the form until the next save; "" after a save.
    const QString& saveProblem() const { return _saveProblem; }
    // {id, name, line, current} per cloud entry, in the registry's order.
    QVariantList cloudRows() const;
    // {id, name, size, selected} per local weight.
    QVariantList localRows() const;

    // The key typed; the view keeps no copy of a saved one.
    Q_INVOKABLE void setKey(const QString& text) { _key = text; }
    Q_INVOKABLE void chooseVendor(const QString& name);
    Q_INVOKABLE void testApi();
    Q_INVOKABLE void saveCloud();
    // Rows are named by their entry's id, so an answer given after the lists changed (a
    // confirmation) still acts on the entry it was asked about.
    Q_INVOKABLE void editCloud(const QString& id);
    // The delete confirmations: {title, body}.
    Q_INVOKABLE QVariant deleteCloudDialog(const QString& id) const;
    Q_INVOKABLE void deleteCloud(const QString& id);
    Q_INVOKABLE void selectLocal(const QString& id);
    Q_INVOKABLE QVariant deleteLocalDialog(const QString& id) const;
    Q_INVOKABLE void deleteLocal(const QString& id);

    // How long the connectivity test waits for its answer.
    void setTestLimit(std::chrono::milliseconds limit) { _testLimit = limit; }

    QCoro::Task<> testApiNow();
    QCoro::Task<> saveCloudNow();
    QCoro::Task<> deleteCloudNow(ModelEntry entry);
    QCoro::Task<> selectLocalNow(ModelEntry entry);
    QCoro::Task<> deleteLocalNow(ModelEntry entry);

signals:
    void changed();
    void toast(const QString& text, bool error);
    // The key field is to be emptied (a saved entry was taken into the form).
    void keyCleared();

private:
    static std::optional<ModelEntry> _find(const QList<ModelEntry>& entries, const QString& id);
    std::optional<ModelEntry> _cloud(const QString& id) const;
    std::optional<ModelEntry> _local(const QString& id) const;
    // The key to send: the typed one, or the saved key of the entry being edited when the field is
    // empty and the form still names that entry's address and model.
    QString _effectiveKey() const;
    // Removes the file of a local weight; the error text, empty when it is gone.
    QCoro::Task<std::optional<QString>> _removeWeight(ModelEntry entry);
    void _showToast(const QString& text, bool error = false);

    QPointer<ModelRegistry> _registry;
    QString _dataFolder;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::chrono::milliseconds _testLimit{15000};
    QString _tab = kApiTab;
    QString _vendor;
    QString _baseUrl;
    QString _key;
    QString _model;
    QString _editedId;  // the saved entry whose key an empty field keeps
    bool _keyVisible = false;
    bool _testing = false;
    bool _saving = false;
    QString _saveProblem;
};

}  // namespace pavlune
