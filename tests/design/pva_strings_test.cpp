/*
 * Checks the string table by looking keys up in two ways. Under a locale the table answers first
 * and the caller's text serves just for keys the table lacks; above the root the caller's text
 * comes first. The expected strings are written out in full, so a changed translation has to be
 * changed here as well. One test switches the locale of the shared PvaLanguage instance and reads
 * Qt's own translations after each switch. That state outlives the test, which is why it ends with
 * an empty locale and the English catalogs.
 */
#include "design/pva_strings.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "design/pva_language.h"
#include "design/qt_translations.h"

namespace pavlune {
namespace {

// The exact size is pinned, so adding or removing a key means changing this number too.
TEST(PvaStrings, TableHasEveryKey) {
    EXPECT_EQ(PvaStrings::size(), 127);
    for (const char* key : {"common.cancel", "home.greet.night", "sidebar.noMatch", "home.modelGroupLocal",
                            "superAgent.title", "channels.newCode"})
        EXPECT_TRUE(PvaStrings::contains(QString::fromLatin1(key))) << key;
    // These keys must stay out of the table: the lookup cases below use home.send to show what
    // happens to a key the table lacks.
    for (const char* key : {"home.send", "home.sendDisabled", "sidebar.clearSearch", "sidebar.openDrawer"})
        EXPECT_FALSE(PvaStrings::contains(QString::fromLatin1(key))) << key;
}

struct LookupCase {
    const char* locale;
    const char* key;
    // The caller's fallback text; an empty optional means that none is given, so a key outside the
    // table comes back as itself.
    std::optional<QString> zh;
    QString expected;
};

TEST(PvaStrings, LookupUnderTheRoot) {
    const LookupCase cases[] = {
        {"en", "sidebar.search", QStringLiteral("搜索会话"), QStringLiteral("Search chats")},
        {"zh_TW", "sidebar.search", QStringLiteral("搜索会话"), QStringLiteral("搜尋對話")},
        {"zh_CN", "sidebar.search", QStringLiteral("搜索会话"), QStringLiteral("搜索会话")},
        // only the exact code "en" selects English
        {"en_US", "sidebar.search", {}, QStringLiteral("搜索会话")},
        {"zh_HK", "common.save", {}, QStringLiteral("保存")},
        // the table wins over the caller's text
        {"zh_CN", "sidebar.newChat", QStringLiteral("新会话"), QStringLiteral("新对话")},
        // keys outside the table give the caller's text in every language, else the key
        {"en", "home.send", QStringLiteral("发送消息"), QStringLiteral("发送消息")},
        {"zh_TW", "home.send", QStringLiteral("发送消息"), QStringLiteral("发送消息")},
        {"en", "no.such.key", {}, QStringLiteral("no.such.key")},
        {"en", "sidebar.noMatch", {}, QStringLiteral("No chats matching \"{q}\"")},
        {"zh_TW", "sidebar.noMatch", {}, QStringLiteral("沒有匹配「{q}」的對話")},
        {"en", "home.greet.night", {}, QStringLiteral("Late night — how can I help?")},
    };
    // All cases fail at this one statement, so the message carries the locale and key that tell
    // them apart.
    for (const LookupCase& c : cases)
        EXPECT_EQ(PvaStrings::lookup(PvaLocale::parse(QString::fromLatin1(c.locale)),
                                     QString::fromLatin1(c.key), c.zh),
                  c.expected)
            << c.locale << " " << c.key;
}

// With no locale the order is turned round: the caller's text, then the Simplified Chinese entry,
// then the key. So common.ok gives 确定 alone, but 好 when 好 is passed.
TEST(PvaStrings, LookupAboveTheRoot) {
    EXPECT_EQ(PvaStrings::lookupAboveRoot("common.ok"), QStringLiteral("确定"));
    EXPECT_EQ(PvaStrings::lookupAboveRoot("common.ok", QStringLiteral("好")), QStringLiteral("好"));
    EXPECT_EQ(PvaStrings::lookupAboveRoot("no.such.key"), QStringLiteral("no.such.key"));
    // The QML entry: an empty locale is a place above the root; null or undefined is no fallback.
    EXPECT_EQ(PvaLanguage::lookup(QString(), "common.ok", QVariant()), QStringLiteral("确定"));
    // A QML null arrives as a valid QVariant holding nullptr, unlike undefined, which is an
    // invalid one. Both have to count as no fallback.
    EXPECT_EQ(PvaLanguage::lookup(QString(), "common.ok", QVariant::fromValue(nullptr)),
              QStringLiteral("确定"));
    EXPECT_EQ(PvaLanguage::lookup(QString(), "common.ok", QStringLiteral("好")), QStringLiteral("好"));
    // The same fallback loses once a locale is given, because the table then answers first.
    EXPECT_EQ(PvaLanguage::lookup(QStringLiteral("en"), "common.ok", QStringLiteral("好")),
              QStringLiteral("OK"));
}

// Qt's own texts (its file dialog's buttons) follow the language: Debian's catalogs are installed.
TEST(PvaStrings, QtsOwnTextsFollowTheLanguage) {
    // Lambdas rather than stored strings: translate() must run again after each switch to see the
    // catalogs installed at that moment.
    const auto open = [] { return QCoreApplication::translate("QPlatformTheme", "Open"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    PvaLanguage::instance().setLocale("zh_CN");
    EXPECT_EQ(open(), QStringLiteral("打开"));
    EXPECT_EQ(cancel(), QStringLiteral("取消"));
    PvaLanguage::instance().setLocale("zh_TW");
    // Cancel reads the same in both Chinese catalogs, so it cannot show that the switch took
    // place. The two checks on Open do that, by ruling out the English and the Simplified text.
    EXPECT_EQ(cancel(), QStringLiteral("取消"));
    EXPECT_NE(open(), QStringLiteral("Open"));
    EXPECT_NE(open(), QStringLiteral("打开"));
    PvaLanguage::instance().setLocale("en");
    EXPECT_EQ(open(), QStringLiteral("Open"));
    PvaLanguage::instance().setLocale(QString());
    EXPECT_TRUE(QtTranslations::use("zh_CN")) << "every catalog is there";
    QtTranslations::use("en");
}

TEST(PvaStrings, SupportedLocalesAndFonts) {
    for (const char* name : {"zh_CN", "zh_TW", "zh_HK", "en", "en_GB"})
        EXPECT_TRUE(PvaStrings::isSupported(PvaLocale::parse(QString::fromLatin1(name)))) << name;
    EXPECT_FALSE(PvaStrings::isSupported(PvaLocale::parse("ja")));
    // The code drops the underscore of the parsed name, so zh_TW becomes zhTW.
    EXPECT_EQ(PvaLocale::parse("zh_TW").code(), QStringLiteral("zhTW"));
    EXPECT_EQ(PvaLocale::parse("en").code(), QStringLiteral("en"));
    EXPECT_EQ(PvaStrings::fontFamily(PvaLocale::parse("zh_TW")), QStringLiteral("Noto Sans CJK TC"));
    EXPECT_EQ(PvaStrings::fontFamily(PvaLocale::parse("en")), QStringLiteral("Noto Sans CJK SC"));
}

}  // namespace
}  // namespace pavlune
