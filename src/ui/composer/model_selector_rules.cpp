/*
 * Turns the composer's model options into the rows and the hint flag that the selector sheet
 * shows. modelSheet() converts QML's maps to ModelOption values, then selectorRows() and
 * showsAddHint() both compare groups by the displayed text from groupText(), not by the key. No
 * state is kept between calls, and the options stay in the order given.
 */
#include "ui/composer/model_selector_rules.h"

#include <QHash>
#include <algorithm>
#include <optional>

#include "design/pva_language.h"

namespace pavlune {

QString ModelSelectorRules::groupText(const ModelOption& option, const QString& locale) {
    static const QHash<QString, QString> fallbacks{
        {QStringLiteral("home.modelGroupBuiltin"), QStringLiteral("内置")},
        {QStringLiteral("home.modelGroupCloud"), QStringLiteral("云端模型（API）")},
        {QStringLiteral("home.modelGroupLocal"), QStringLiteral("本地模型（权重）")}};
    // A key outside the table gets an empty fallback from QHash::value().
    return PvaLanguage::lookup(locale, option.groupKey, fallbacks.value(option.groupKey));
}

bool ModelSelectorRules::showsAddHint(const QList<ModelOption>& options, const QString& locale) {
    ModelOption builtin;
    builtin.groupKey = QStringLiteral("home.modelGroupBuiltin");
    const QString builtinText = groupText(builtin, locale);
    // all_of is true for an empty list, which is how the hint also appears when there are no
    // models.
    return std::all_of(options.begin(), options.end(),
                       [&](const ModelOption& option) { return groupText(option, locale) == builtinText; });
}

QVariantList ModelSelectorRules::selectorRows(const QList<ModelOption>& options, const QString& selectedId,
                                              const QString& locale) {
    QVariantList rows;
    // Unset differs from any string, so the first option gets a header row even when its text is
    // empty.
    std::optional<QString> group;
    for (const ModelOption& option : options) {
        const QString header = groupText(option, locale);
        // Only neighbours are compared: groups A, A, B, A give the headers A, B, A, so options
        // must arrive grouped to share one header.
        if (header != group) {
            rows.append(QVariantMap{{"header", header}});
            group = header;
        }
        rows.append(QVariantMap{{"id", option.id},
                                {"label", option.label},
                                {"subtitle", option.subtitle},
                                {"icon", option.icon},
                                {"selected", option.id == selectedId}});
    }
    return rows;
}

QVariantMap ModelSelectorRules::modelSheet(const QVariantList& options, const QString& selectedId) {
    QList<ModelOption> list;
    for (const QVariant& value : options) {
        const QVariantMap map = value.toMap();
        // Filled by position: the values must follow the field order of ModelOption.
        list.append({map.value("id").toString(), map.value("label").toString(),
                     map.value("subtitle").toString(), map.value("icon").toString(),
                     map.value("groupKey").toString()});
    }
    const QString locale = PvaLanguage::instance().locale();
    return {{"rows", selectorRows(list, selectedId, locale)}, {"showsHint", showsAddHint(list, locale)}};
}

}  // namespace pavlune
