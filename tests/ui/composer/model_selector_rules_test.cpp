/*
 * Checks how model options become the rows of the selector. selectorRows puts a header before each
 * run of options from one group and marks the selected option, and showsAddHint tells whether
 * there is nothing beyond built-in models. modelSheet gives both answers for option maps as QML
 * holds them. The helpers build options and pull the header texts out of the rows.
 */
#include "ui/composer/model_selector_rules.h"

#include <gtest/gtest.h>

namespace pavlune {
namespace {

ModelOption option(const char* id, const char* groupKey) {
    return {QString::fromLatin1(id), QStringLiteral("label"), QStringLiteral("subtitle"),
            QStringLiteral("bolt"), QString::fromLatin1(groupKey)};
}

// The seven share one id, which does no harm here because no test selects it.
QList<ModelOption> builtins() {
    QList<ModelOption> options;
    for (int i = 0; i < 7; ++i)
        options.append(option("free", "home.modelGroupBuiltin"));
    return options;
}

QStringList headersOf(const QVariantList& rows) {
    QStringList headers;
    for (const QVariant& row : rows) {
        // This key tells a header row from an option row.
        if (row.toMap().contains("header"))
            headers.append(row.toMap().value("header").toString());
    }
    return headers;
}

TEST(ModelSelectorRules, ModelOptionGroupsAndTheHint) {
    const QString cn = QStringLiteral("zh_CN");
    // Only built-in models (or none at all): the hint above the one "内置" group.
    EXPECT_TRUE(ModelSelectorRules::showsAddHint(builtins(), cn));
    EXPECT_TRUE(ModelSelectorRules::showsAddHint({}, cn));
    EXPECT_EQ(headersOf(ModelSelectorRules::selectorRows(builtins(), {}, cn)), QStringList{QStringLiteral("内置")});
    // The same under the other languages, whose header reads differently.
    EXPECT_TRUE(ModelSelectorRules::showsAddHint(builtins(), QStringLiteral("en")));
    // The hint goes by the group key, so it stays the same while the header text changes with the
    // language.
    EXPECT_EQ(headersOf(ModelSelectorRules::selectorRows(builtins(), {}, QStringLiteral("en"))),
              QStringList{"Built-in"});
    EXPECT_EQ(headersOf(ModelSelectorRules::selectorRows(builtins(), {}, QStringLiteral("zh_TW"))),
              QStringList{QStringLiteral("內建")});

    QList<ModelOption> mixed{option("cloud:x", "home.modelGroupCloud"),
                             option("local:a", "home.modelGroupLocal")};
    mixed.append(builtins());
    EXPECT_FALSE(ModelSelectorRules::showsAddHint(mixed, cn));
    const QVariantList rows = ModelSelectorRules::selectorRows(mixed, QStringLiteral("local:a"), cn);
    EXPECT_EQ(headersOf(rows), QStringList({QStringLiteral("云端模型（API）"),
                                            QStringLiteral("本地模型（权重）"), QStringLiteral("内置")}));
    // Two added models and seven built-in ones, plus a header for each of the three groups.
    ASSERT_EQ(rows.size(), 9 + 3);
    int marked = 0;
    // A missing key reads as false and adds 0, so header rows need no such entry.
    for (const QVariant& row : rows)
        marked += row.toMap().value("selected").toBool();
    EXPECT_EQ(marked, 1);
    // Row 0 is the cloud header, 1 is cloud:x, 2 the local header and 3 local:a.
    EXPECT_TRUE(rows[3].toMap().value("selected").toBool());
    // A selection that matches no option marks nothing.
    for (const QVariant& row : ModelSelectorRules::selectorRows(mixed, QStringLiteral("nothing"), cn))
        EXPECT_FALSE(row.toMap().value("selected").toBool());

    // Headers follow changes of group, not sets of groups.
    const QList<ModelOption> alternating{option("a", "home.modelGroupCloud"),
                                         option("b", "home.modelGroupLocal"),
                                         option("c", "home.modelGroupCloud")};
    // Two groups give three headers, since cloud starts a second run after local.
    EXPECT_EQ(headersOf(ModelSelectorRules::selectorRows(alternating, {}, cn)).size(), 3);

    // The QML form reads the composer's option maps.
    QVariantList maps;
    for (const ModelOption& each : mixed)
        maps.append(each.toVariant());
    const QVariantMap sheet = ModelSelectorRules::modelSheet(maps, QStringLiteral("cloud:x"));
    EXPECT_FALSE(sheet.value("showsHint").toBool());
    // The same 12 rows as above; the count does not depend on the language, which is not passed
    // here.
    EXPECT_EQ(sheet.value("rows").toList().size(), 12);
}

}  // namespace
}  // namespace pavlune
