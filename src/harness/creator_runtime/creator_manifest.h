#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// One action of a manifest plug-in: a prompt to the language model, one HTTP request or one
// shell command. Read leniently: every field has a default and reading never fails.
struct CreatorAction {
    static constexpr qint64 kDefaultTimeoutMs = 8000;

    QString id;
    QString type;
    QString description;
    QString templateText;
    QString method = QStringLiteral("GET");
    QString url;
    QList<QPair<QString, QString>> headers;  // insertion order
    qint64 timeoutMs = kDefaultTimeoutMs;
    QString command;
    QStringList required;

    static CreatorAction fromJson(const Json& object);
    // The canonical form: keys the format does not name are dropped, and only an http action
    // writes its method, address and headers.
    Json toJson() const;
};

// A stretch of a template: text as written (an unfilled placeholder included, with its name), or
// the value of a filled placeholder.
struct TemplatePiece {
    QString text;
    QString name;
    std::optional<QString> value;
};

// The stretches of `text` in order: each "{{ name }}" is filled from `values` when it holds a
// non-null value of that name.
QList<TemplatePiece> templatePieces(const QString& text, const Json& values);

// {"ok": false, "type": type, "error": error}: how an action of `type` fails.
Json actionFailure(const QString& type, const QString& error);

// A plug-in written by the user as a JSON document.
struct CreatorManifest {
    QString id;
    QString name;
    QString version;
    QString description;
    QStringList permissions;
    QStringList dependencies;
    QList<CreatorAction> actions;

    // Nothing unless the value is an object whose "actions" is an array of objects.
    static std::optional<CreatorManifest> tryParse(const Json& value);
    Json toJson() const;
};

}  // namespace pavlune
