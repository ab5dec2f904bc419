#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <array>

namespace pavlune {

class PersonaStore;

// The identity sub-page: the active persona's identity, personality and audience, one tab each,
// every tab saved on its own. The texts are taken once when the page starts; unsaved edits of every
// tab survive switching tabs while the page is open.
class IdentityController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the persona page controller")
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    Q_PROPERTY(QStringList tabLabels READ tabLabels CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QString fileLabel READ fileLabel NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString personaLine READ personaLine NOTIFY changed)
public:
    explicit IdentityController(PersonaStore& store, QObject* parent = nullptr);

    int tab() const { return _tab; }
    void setTab(int tab);
    QStringList tabLabels() const;
    const QString& text() const { return _texts[_tab]; }
    void setText(const QString& text);
    QString fileLabel() const;
    QString hint() const;
    QString personaLine() const;

    // Writes the selected tab's text, as typed, into the active persona.
    Q_INVOKABLE void save();

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    PersonaStore& _store;
    int _tab = 0;
    std::array<QString, 3> _texts;
};

}  // namespace pavlune
