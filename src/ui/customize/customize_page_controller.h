#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "harness/ui_customization/ui_customization_store.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class HarnessStore;

// The customization page "界面自定义": edits the draft of "ui_customization.json" (scope, accent,
// surface, font scale, radius, density, layout switches, visible navigation entries) with a live
// preview, saves it, exports and imports it. What is saved (or imported) becomes the shell's look
// at once. Leaving a scope with unsaved edits asks first.
class CustomizePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the customization page's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString scope READ scope NOTIFY changed)
    Q_PROPERTY(QString scopeNote READ scopeNote NOTIFY changed)
    Q_PROPERTY(QString accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColorNow NOTIFY changed)
    Q_PROPERTY(QString surface READ surface NOTIFY changed)
    Q_PROPERTY(double fontScale READ fontScale NOTIFY changed)
    Q_PROPERTY(QString fontScaleText READ fontScaleText NOTIFY changed)
    Q_PROPERTY(double radius READ radius NOTIFY changed)
    Q_PROPERTY(QString density READ density NOTIFY changed)
    Q_PROPERTY(int spacing READ spacing NOTIFY changed)
    Q_PROPERTY(bool sidebarGrouping READ sidebarGrouping NOTIFY changed)
    Q_PROPERTY(bool composerFloating READ composerFloating NOTIFY changed)
    Q_PROPERTY(int themePackVersion READ themePackVersion NOTIFY changed)
    Q_PROPERTY(QVariantList navChips READ navChips NOTIFY changed)
    Q_PROPERTY(QStringList previewChips READ previewChips NOTIFY changed)
    // The preview draws the surface being chosen, not the program's current theme: its colours
    // follow the draft's surface.
    Q_PROPERTY(QColor previewSurface READ previewSurface NOTIFY changed)
    Q_PROPERTY(QColor previewCard READ previewCard NOTIFY changed)
    Q_PROPERTY(QColor previewText READ previewText NOTIFY changed)
    Q_PROPERTY(QColor previewMuted READ previewMuted NOTIFY changed)
    Q_PROPERTY(QColor previewOnAccent READ previewOnAccent CONSTANT)
    // Every accent preset as [name, label, colour], in their order.
    Q_PROPERTY(QVariantList accentPresets READ accentPresets CONSTANT)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY changed)
    Q_PROPERTY(QString savePath READ savePath CONSTANT)
public:
    // `store` null: the page shows the load failure. `applied` takes each configuration that was
    // saved or imported (the shell's look).
    CustomizePageController(HarnessStore* store, std::function<void(const UiCustomizationConfig&)> applied,
                            QObject* parent = nullptr);
    ~CustomizePageController() override;

    bool loading() const { return _loading; }
    bool ready() const { return _doc != nullptr; }
    bool saving() const { return _saving; }
    bool dirty() const;
    const QString& warning() const { return _warning; }
    QString error() const;
    QString scope() const;
    QString scopeNote() const;
    QString accent() const;
    QColor accentColorNow() const;
    QString surface() const;
    double fontScale() const;
    QString fontScaleText() const;
    double radius() const;
    QString density() const;
    // The preview's gap: 6, 10 or 14.
    int spacing() const;
    bool sidebarGrouping() const;
    bool composerFloating() const;
    int themePackVersion() const;
    // Every known key in the fixed order: {key, label, visible}.
    QVariantList navChips() const;
    // The labels of the first five visible keys, in their order.
    QStringList previewChips() const;
    QColor previewSurface() const { return previewShade(0x141618, 0xF7F9F7); }
    QColor previewCard() const { return previewShade(0x212B36, 0xFFFFFF); }
    QColor previewText() const { return previewShade(0xE2E8F0, 0x111111); }
    QColor previewMuted() const { return previewShade(0x94A3B8, 0x64748B); }
    static QColor previewOnAccent() { return Qt::white; }
    static QVariantList accentPresets();
    int visibleCount() const;
    QString savePath() const { return _savePath; }

    // The label of a navigation key; the key itself when it has none.
    static QString navLabel(const QString& key);

    Q_INVOKABLE void load();
    Q_INVOKABLE void setAccent(const QString& name);
    Q_INVOKABLE void setSurface(const QString& name);
    Q_INVOKABLE void setFontScale(double value);
    Q_INVOKABLE void setRadius(double value);
    Q_INVOKABLE void setDensity(const QString& name);
    Q_INVOKABLE void setSidebarGrouping(bool on);
    Q_INVOKABLE void setComposerFloating(bool on);
    Q_INVOKABLE void toggleNavKey(const QString& key);
    // Switches at once without unsaved edits; otherwise emits `scopeQuestion` and waits for
    // `setScope`.
    Q_INVOKABLE void requestScope(const QString& name);
    Q_INVOKABLE void setScope(const QString& name);
    Q_INVOKABLE void save();
    Q_INVOKABLE QString exportText() const;
    Q_INVOKABLE void copyExport(const QString& text);
    Q_INVOKABLE void importText(const QString& text);

signals:
    void changed();
    void toast(const QString& text, bool error);
    void scopeQuestion(const QString& title, const QString& body, const QString& scope);

private:
    void _applied();
    // The dark or the light value of a preview colour, by the draft's surface.
    QColor previewShade(QRgb dark, QRgb light) const;

    HarnessStore* _store;
    std::function<void(const UiCustomizationConfig&)> _appliedTo;
    std::unique_ptr<UiCustomizationStore> _doc;
    QString _savePath;
    bool _loading = true;
    bool _saving = false;
    QString _warning;
};

}  // namespace pavlune
