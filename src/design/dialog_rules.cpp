/*
 * Works out what the pages' dialogs show and return, without a window. formFields brings loosely
 * filled field maps into one shape, and formValues then reads the starting values from them.
 * formValues corrects nothing itself, so it should get the list that formFields returned.
 */
#include "design/dialog_rules.h"

#include <QSet>

namespace pavlune {

namespace {

// isSpace covers the ideographic space but not the byte-order mark, which Unicode does not class
// as a space.
bool isBlank(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

const QSet<QString> kKinds{"line", "multiline", "mono", "masked", "choice", "switch", "note"};

}  // namespace

QString DialogRules::promptResult(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    // For an all-blank text the first loop has already moved begin to end, so this one stops at
    // once and the result is empty.
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QVariantList DialogRules::formFields(const QVariantList& fields) {
    QVariantList shown;
    int inputs = 0;
    for (const QVariant& given : fields) {
        // An entry that is not a map converts to an empty one and comes out as an empty "line"
        // field.
        QVariantMap field = given.toMap();
        QString kind = field.value("kind").toString();
        if (!kKinds.contains(kind))
            kind = QStringLiteral("line");
        // Skips instead of stopping, so a note after the fifth input still shows.
        if (kind != "note" && inputs == kMaxFormFields)
            continue;
        field["kind"] = kind;
        field["label"] = field.value("label").toString();
        field["hint"] = field.value("hint").toString();
        // The place counts the notes shown before it but not the fields left out: after one note
        // and one input, a field without a key becomes "field2".
        if (field.value("key").toString().isEmpty())
            field["key"] = QStringLiteral("field%1").arg(shown.size());
        const QStringList options = field.value("options").toStringList();
        field["options"] = options;
        if (kind == "switch")
            field["value"] = field.value("value").toBool();
        else if (kind == "choice")
            field["value"] = options.contains(field.value("value").toString()) ? field.value("value").toString()
                                                                               : options.value(0);
        else
            field["value"] = field.value("value").toString();
        if (kind != "note")
            ++inputs;
        shown.append(field);
    }
    return shown;
}

QVariantMap DialogRules::formValues(const QVariantList& fields) {
    QVariantMap values;
    for (const QVariant& field : fields) {
        const QVariantMap map = field.toMap();
        // When two fields share a key, the later value replaces the earlier one.
        if (map.value("kind") != QStringLiteral("note"))
            values.insert(map.value("key").toString(), map.value("value"));
    }
    return values;
}

}  // namespace pavlune
