#include <gtest/gtest.h>
#include <QPalette>

#include "design/dud_palette.h"
#include "design/icons.h"
#include "design/pavlune_glyph.h"
#include "design/pavlune_theme.h"
#include "design/pva.h"
#include "design/system_color_scheme.h"

namespace pavlune {
namespace {

// Every test leaves the process's theme in light mode.
class DesignTokens : public ::testing::Test {
protected:
    void TearDown() override { PavluneTheme::instance().setMode(QStringLiteral("light")); }
};

QColor colorOf(const QQmlPropertyMap& map, const char* name) {
    return map.value(QString::fromLatin1(name)).value<QColor>();
}

TEST_F(DesignTokens, TokensFollowTheThemeMode) {
    Pva pva;
    DudPalette palette;
    EXPECT_EQ(colorOf(pva, "bg"), QColor(0xF7, 0xF9, 0xF7));
    EXPECT_EQ(colorOf(palette, "page"), QColor(0xF7, 0xF9, 0xF7));
    EXPECT_EQ(pva.value("h1").toMap().value("size").toReal(), 22);

    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    EXPECT_EQ(colorOf(pva, "bg"), QColor(0x14, 0x16, 0x18));
    EXPECT_EQ(colorOf(pva, "onPrimary"), QColor(0x14, 0x16, 0x18));
    EXPECT_EQ(pva.value("h1").toMap().value("color").value<QColor>(), QColor(0xE2, 0xE8, 0xF0));
    const QColor shadow = pva.value("softShadow").toMap().value("color").value<QColor>();
    EXPECT_EQ(shadow.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(shadow.alphaF(), 0.35, 0.01);
    EXPECT_EQ(colorOf(palette, "page"), QColor(0x14, 0x16, 0x18));
    EXPECT_EQ(colorOf(palette, "borderSubtle"), QColor(0x26, 0x2E, 0x36));
    EXPECT_EQ(colorOf(palette, "sheetFill"), QColor(0x30, 0x31, 0x36));
    EXPECT_EQ(PavluneTheme::instance().colors()->value("page").value<QColor>(), QColor(0x14, 0x16, 0x18));

    PavluneTheme::instance().setMode(QStringLiteral("light"));
    EXPECT_EQ(colorOf(palette, "sheetFill"), QColor(0xF8, 0xF9, 0xFA));
    EXPECT_EQ(colorOf(palette, "borderSubtle").alpha(), 0x14);
}

TEST_F(DesignTokens, SphereNodesInOrder) {
    for (const PvaTokens* tokens : {&PvaTokens::light(), &PvaTokens::dark()})
        ASSERT_EQ(tokens->sphereNodes.size(), 5);
    EXPECT_EQ(PvaTokens::light().sphereNodes.front(), QColor(0x4A, 0x90, 0xD9));
    EXPECT_EQ(PvaTokens::dark().sphereNodes.back(), QColor(0xF5, 0xC0, 0x63));
}

TEST_F(DesignTokens, ChatThemeKeepsItsColoursInDarkMode) {
    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    RudoTheme chat;
    const QVariantMap colors = chat.value("colors").toMap();
    EXPECT_EQ(colors.value("userBubble").value<QColor>(), QColor(0xE4, 0xEE, 0xF7));
    EXPECT_EQ(colors.value("userBubbleText").value<QColor>(), QColor(0x11, 0x11, 0x11));
}

TEST_F(DesignTokens, SystemModeFollowsTheDesktop) {
    EXPECT_EQ(SystemColorScheme::fromPortalValue(1), std::optional<bool>(true));
    EXPECT_EQ(SystemColorScheme::fromPortalValue(2), std::optional<bool>(false));
    EXPECT_EQ(SystemColorScheme::fromPortalValue(0), std::nullopt);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    EXPECT_TRUE(SystemColorScheme::paletteIsDark(dark));
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    EXPECT_FALSE(SystemColorScheme::paletteIsDark(light));
    // Without a portal the offscreen platform's palette decides: light.
    PavluneTheme::instance().setMode(QStringLiteral("system"));
    EXPECT_EQ(PavluneTheme::instance().isDark(), PavluneTheme::instance().systemDark());
}

TEST_F(DesignTokens, IconsAndGlyph) {
    EXPECT_GT(Icons::count(), 1000);
    EXPECT_EQ(Icons::glyph("menu"), QString(QChar(0xe5d2)));
    EXPECT_TRUE(Icons::glyph("no_such_icon").isEmpty());

    const QImage mark = PavluneGlyph::tinted(36, QColor(0x11, 0x22, 0x33));
    ASSERT_FALSE(mark.isNull());
    EXPECT_EQ(mark.size(), QSize(36, 36));
    const QColor middle = mark.pixelColor(18, 24);
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_EQ(middle.rgb(), QColor(0x11, 0x22, 0x33).rgb());
    EXPECT_EQ(mark.pixelColor(0, 35).alpha(), 0);
    // A missing image leaves nothing to draw, and no failure.
    EXPECT_TRUE(PavluneGlyph::tinted(36, Qt::black, QStringLiteral(":/no/such.png")).isNull());
}

}  // namespace
}  // namespace pavlune
