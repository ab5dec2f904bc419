#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "ui/composer/composer_controller.h"

namespace pavlune {

// The rules of the model selector sheet that need no pixels: its group headers and whether it invites
// the user to add a model. The sheet asks them through the `ModelSelectorRules` singleton.
class ModelSelectorRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The header text of an option's group in `locale` ("" above the root).
    static QString groupText(const ModelOption& option, const QString& locale);
    // Whether the selector invites the user to add a model: every option is in the built-in group,
    // or there is none.
    static bool showsAddHint(const QList<ModelOption>& options, const QString& locale);
    // The selector's rows: a header wherever the group changes ({header}), then the option ({id,
    // label, subtitle, icon, selected}).
    static QVariantList selectorRows(const QList<ModelOption>& options, const QString& selectedId,
                                     const QString& locale);
    // The whole sheet for QML from the composer's option maps, in the active locale: {rows, showsHint}.
    Q_INVOKABLE static QVariantMap modelSheet(const QVariantList& options, const QString& selectedId);
};

}  // namespace pavlune
