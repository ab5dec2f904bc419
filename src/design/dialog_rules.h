#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace pavlune {

// The rules of the pages' small dialogs that are worth testing without a window.
class DialogRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // What the text prompt gives for its field: the text without surrounding white space (the
    // ideographic space and the byte-order mark included).
    Q_INVOKABLE static QString promptResult(const QString& text);

    // The most input fields a form dialog holds; notes do not count.
    static constexpr int kMaxFormFields = 5;
    // A form dialog's fields as its view draws them. Each field is a map {"key", "label", "kind",
    // "value", "options", "hint"}; "kind" is "line", "multiline", "mono" (monospace, multi-line),
    // "masked" (hidden text), "choice" (a drop-down of "options"), "switch" or "note" (text only);
    // an unknown kind is "line". Fields past the fifth input are left out, a missing key becomes
    // "field" and its place, a choice's value not among its options becomes the first, a switch's
    // value a boolean and every other value text.
    Q_INVOKABLE static QVariantList formFields(const QVariantList& fields);
    // The values a form starts with: the key and value of every field but the notes.
    Q_INVOKABLE static QVariantMap formValues(const QVariantList& fields);
};

}  // namespace pavlune
