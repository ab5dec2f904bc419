/*
 * Holds the colour tokens, icons and glyph of the design system to fixed values. Token sets are
 * QObjects read by property name, as QML would read them; expectBoth switches the shared theme to
 * light and then dark and compares a set with its table. The named sets are then tied back to the
 * one list of roles, and the QML in the resources is searched for colours written by hand.
 * expectBoth leaves the theme dark, which the checks after it have to reckon with.
 */
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>

#include "design/color_roles.h"
#include "design/dud_palette.h"
#include "design/icons.h"
#include "design/pavlune_glyph.h"
#include "design/pavlune_theme.h"
#include "design/pva.h"
#include "design/system_color_scheme.h"
#include "design/theme_colors.h"

namespace pavlune {
namespace {

// Every test leaves the process's theme in light mode.
class DesignTokens : public ::testing::Test {
protected:
    void TearDown() override { PavluneTheme::instance().setMode(QStringLiteral("light")); }
};

// A token as QML reads it: through the set's property of that name.
QColor colorOf(const QObject& set, const char* name) {
    // An unknown name gives an invalid QVariant and from it an invalid colour, so a misspelt token
    // fails the comparison with a real one.
    return set.property(name).value<QColor>();
}

// The names of the colour tokens a set declares.
std::vector<std::string> colorNamesOf(const QObject& set) {
    std::vector<std::string> names;
    const QMetaObject* meta = set.metaObject();
    // Starts at 0, so inherited properties count too. Only properties of type QColor are taken;
    // sizes, lists such as sphereNodes and nested style objects are left out.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        if (meta->property(i).metaType() == QMetaType::fromType<QColor>())
            names.emplace_back(meta->property(i).name());
    }
    return names;
}

// One named colour in light and dark, as the screens read it.
struct Expected {
    const char* name;
    // Both values are 0xAARRGGBB: 0x14B9DDD7 is the colour B9DDD7 with an alpha of 20 out of 255.
    QRgb light;
    QRgb dark;
};

// Reads every name of `table` from `map` with the theme light, then dark; the set has no other
// colour tokens.
void expectBoth(const QObject& map, const std::vector<Expected>& table, const char* set) {
    // The loop below checks only the names in the table; the count is what reports a token added
    // to the set without a row here.
    EXPECT_EQ(colorNamesOf(map).size(), table.size()) << set;
    // Dark comes last and is not undone, so a caller that needs light has to set it again.
    for (const bool dark : {false, true}) {
        PavluneTheme::instance().setMode(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        for (const Expected& e : table) {
            // fromRgba keeps the alpha; the QColor constructor for a QRgb would drop it and make
            // translucent tokens opaque.
            const QColor want = QColor::fromRgba(dark ? e.dark : e.light);
            EXPECT_EQ(colorOf(map, e.name), want)
                << set << "." << e.name << (dark ? " dark" : " light") << ": "
                << colorOf(map, e.name).name(QColor::HexArgb).toStdString();
        }
    }
}

TEST_F(DesignTokens, PageTokensInBothBrightnesses) {
    // Created before the changes of mode and kept throughout, so it has to follow the theme and
    // not just read it once.
    Pva pva;
    // Every token of the feature pages, light and dark.
    expectBoth(pva,
               {{"bg", 0xFFF7F9F7, 0xFF141618},          {"bgSoft", 0xFFF2F5F3, 0xFF1B2027},
                {"card", 0xFFFFFFFF, 0xFF212B36},        {"cardAlt", 0xFFFBFCFD, 0xFF26313C},
                {"primary", 0xFF266CB5, 0xFF7BB5E3},     {"primaryDeep", 0xFF266CB5, 0xFF7BB5E3},
                {"groupTitle", 0xFF266CB5, 0xFF7BB5E3},  {"onPrimary", 0xFFFFFFFF, 0xFF141618},
                {"text", 0xFF111111, 0xFFE2E8F0},        {"textSub", 0xFF55647A, 0xFF96A4B9},
                {"textDim", 0xFF607086, 0xFF8C9AAD},     {"divider", 0xFFDCE8E4, 0xFF38444D},
                {"border", 0xFFB9DDD7, 0xFF38444D},      {"iconBlueBg", 0xFFE7EFFE, 0xFF24344A},
                {"iconBlue", 0xFF266CB5, 0xFF7BB5E3},    {"iconPurpleBg", 0xFFF0EAFE, 0xFF2A2540},
                {"iconPurple", 0xFF9068E8, 0xFFA78BFA},  {"iconCyanBg", 0xFFE4F7F6, 0xFF1E3A38},
                {"iconCyan", 0xFF2FB3AE, 0xFF5EC8C0},    {"iconGoldBg", 0xFFFEF3DF, 0xFF3A3018},
                {"iconGold", 0xFFE8A83A, 0xFFF5C063},    {"iconPinkBg", 0xFFFDEAF2, 0xFF3A2230},
                {"iconPink", 0xFFE86AA0, 0xFFE88AB4},    {"iconGreenBg", 0xFFE5F7EE, 0xFF14352A},
                {"iconGreen", 0xFF2FAE74, 0xFF34D399},   {"iconRedBg", 0xFFFDECEC, 0xFF3B1518},
                {"iconRed", 0xFFE8585B, 0xFFF87171},     {"green", 0xFF2FAE74, 0xFF10B981},
                {"orange", 0xFFF0A02C, 0xFFF59E0B},      {"red", 0xFFE8585B, 0xFFEF4444},
                {"cyan", 0xFF2FB3AE, 0xFF5EC8C0},        {"purple", 0xFF9068E8, 0xFFA78BFA},
                {"gold", 0xFFE8A83A, 0xFFF5C063},        {"pink", 0xFFE86AA0, 0xFFE88AB4},
                {"shadow", 0xFF2C3E6B, 0xFF000000}},
               "Pva");

    PavluneTheme::instance().setMode(QStringLiteral("light"));
    EXPECT_EQ(pva.h1()->property("size").toReal(), 22);
    EXPECT_EQ(pva.property("sphereNodes").toList().size(), 5);
    EXPECT_EQ(pva.property("sphereNodes").toList().front().value<QColor>(), QColor(0x26, 0x6C, 0xB5));
    // The tolerance covers alpha stored in whole steps: 0.05 of 255 is 12.75, so 13 steps read
    // back as about 0.051.
    EXPECT_NEAR(pva.softShadow()->property("color").value<QColor>().alphaF(), 0.05, 0.01);
    // Set up while the theme is light, so the one signal counted is that of the turn to dark.
    QSignalSpy titleColour(pva.h1(), &PvaTextStyle::changed);
    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    EXPECT_EQ(titleColour.count(), 1) << "a text style tells its readers when its colour turns";
    EXPECT_EQ(pva.h1()->property("color").value<QColor>(), QColor(0xE2, 0xE8, 0xF0));
    const QColor shadow = pva.softShadow()->property("color").value<QColor>();
    // rgb() leaves the alpha out, which is why the alpha is checked on its own.
    EXPECT_EQ(shadow.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(shadow.alphaF(), 0.35, 0.01);
    EXPECT_NEAR(pva.property("shadowAlpha").toReal(), 0.35, 0.01);
    const QVariantList nodes = pva.property("sphereNodes").toList();
    // Stops here on a wrong size, as the loop below indexes both lists up to 4.
    ASSERT_EQ(nodes.size(), 5);
    const QList<QColor> darkNodes{QColor(0x7B, 0xB5, 0xE3), QColor(0xA7, 0x8B, 0xFA), QColor(0x5E, 0xC8, 0xC0),
                                  QColor(0xE8, 0x8A, 0xB4), QColor(0xF5, 0xC0, 0x63)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nodes[i].value<QColor>(), darkNodes[i]) << i;
}

TEST_F(DesignTokens, ShellPaletteInBothBrightnesses) {
    DudPalette palette;
    expectBoth(palette,
               {{"text", 0xFF111111, 0xFFE2E8F0},         {"textSecondary", 0xFF55647A, 0xFF96A4B9},
                {"textTertiary", 0xFF5E6C80, 0xFF8E9BAD}, {"textMuted", 0xFF607086, 0xFF8C9AAD},
                {"page", 0xFFF7F9F7, 0xFF141618},         {"inputFill", 0xFFF7F9F7, 0xFF1B2027},
                {"sidebar", 0xFFF2F5F3, 0xFF141618},      {"selected", 0xFFE4EEF7, 0xFF2A3A4A},
                {"card", 0xFFFFFFFF, 0xFF212B36},         {"cardMuted", 0xFFF1F4F6, 0xFF26313C},
                {"borderSubtle", 0x14B9DDD7, 0xFF262E36}, {"divider", 0x29B9DDD7, 0xFF303A44},
                {"border", 0xFFB9DDD7, 0xFF38444D},       {"indicator", 0xFF266CB5, 0xFF7BB5E3},
                {"accentSoft", 0xFFE4EEF7, 0xFF2A3A4A},   {"accent", 0xFF266CB5, 0xFF7BB5E3},
                {"link", 0xFF2563EB, 0xFF7BB5E3},         {"highlight", 0x0A111111, 0x14FFFFFF},
                {"splash", 0x14111111, 0x24FFFFFF},       {"star", 0xFFD97706, 0xFFF59E0B},
                {"danger", 0xFFDC2626, 0xFFF87171},       {"scrim", 0x61000000, 0x99000000},
                {"sheetFill", 0xFFF8F9FA, 0xFF303136}},
               "DudPalette");
    // The theme is still dark from the last pass of expectBoth.
    EXPECT_TRUE(palette.property("isDark").toBool());
}

TEST_F(DesignTokens, ApplicationThemesInBothBrightnesses) {
    // Unlike the two sets above, this one belongs to the theme singleton and is not built for the
    // test.
    expectBoth(*PavluneTheme::instance().colors(),
               {{"seed", 0xFF266CB5, 0xFF7BB5E3},
                {"primary", 0xFF266CB5, 0xFF7BB5E3},           {"onPrimary", 0xFFFFFFFF, 0xFF141618},
                {"primaryContainer", 0xFFE4EEF7, 0xFF2A3A4A},  {"onPrimaryContainer", 0xFF111111, 0xFFE2E8F0},
                {"secondary", 0xFF266CB5, 0xFF7BB5E3},         {"onSecondary", 0xFFFFFFFF, 0xFF141618},
                {"secondaryContainer", 0xFFE4EEF7, 0xFF24344A},
                {"onSecondaryContainer", 0xFF0E3074, 0xFFE2E8F0},
                {"tertiary", 0xFF266CB5, 0xFF7BB5E3},          {"surface", 0xFFFFFFFF, 0xFF212B36},
                {"onSurface", 0xFF111111, 0xFFE2E8F0},         {"onSurfaceVariant", 0xFF55647A, 0xFF96A4B9},
                {"outline", 0x4DB9DDD7, 0xFF46545F},           {"outlineVariant", 0x29B9DDD7, 0xFF303A44},
                {"error", 0xFFDC2626, 0xFFF87171},             {"page", 0xFFF7F9F7, 0xFF141618},
                {"text", 0xFF111111, 0xFFE2E8F0},              {"icon", 0xFF55647A, 0xFF96A4B9},
                {"appBar", 0xFFF7F9F7, 0xFF141618},            {"divider", 0x29B9DDD7, 0xFF303A44},
                {"drawer", 0xFFF2F5F3, 0xFF1B2027},            {"bottomSheet", 0xFFFFFFFF, 0xFF212B36},
                {"cursor", 0xFF266CB5, 0xFF7BB5E3},            {"selection", 0x3D4A90D9, 0x3D7BB5E3},
                {"hint", 0xFF607086, 0xFF8C9AAD},              {"switchThumbOn", 0xFFFFFFFF, 0xFF141618},
                {"switchThumbOff", 0xFFFFFFFF, 0xFF94A3B8},    {"switchTrackOn", 0xFF266CB5, 0xFF7BB5E3},
                {"switchTrackOff", 0xFFE1E5EE, 0xFF303A44}},
               "PavluneTheme.colors");
    // A number among the colours, so the table cannot cover it.
    EXPECT_EQ(PavluneTheme::instance().colors()->property("iconSize").toInt(), 20);
}

TEST_F(DesignTokens, ChatThemeKeepsItsColoursInDarkMode) {
    for (const char* mode : {"light", "dark"}) {
        PavluneTheme::instance().setMode(QString::fromLatin1(mode));
        // Built anew after each change of mode, so a chat theme that took its colours from the
        // mode at construction would be found out.
        RudoTheme chat;
        const QObject& colors = *chat.colors();
        // One value per name for both modes: the text stays 111111 in dark mode, where Pva's turns
        // to E2E8F0.
        const std::vector<std::pair<const char*, QRgb>> table{
            {"background", 0xFFF7F9F7},      {"foreground", 0xFF111111},     {"surface", 0xFFFFFFFF},
            {"primary", 0xFF4A90D9},         {"onPrimary", 0xFFFFFFFF},      {"muted", 0xFFF7F9F7},
            {"mutedForeground", 0xFF64748B}, {"accent", 0xFFE4EEF7},         {"link", 0xFF4A90D9},
            {"error", 0xFFDC2626},           {"border", 0xFFB9DDD7},         {"userBubble", 0xFFE4EEF7},
            {"userBubbleText", 0xFF111111},  {"assistantBubble", 0x00000000}, {"assistantBubbleText", 0xFF111111},
        };
        ASSERT_EQ(colorNamesOf(colors).size(), table.size());
        for (const auto& [name, value] : table)
            EXPECT_EQ(colorOf(colors, name), QColor::fromRgba(value)) << mode << " " << name;
        EXPECT_EQ(chat.typography()->property("mono").toInt(), 11);
        EXPECT_EQ(chat.typography()->property("monoColor").value<QColor>(), QColor::fromRgba(0xFF111111));
    }
}

// Each named set gives its own names to the one set of roles: every name leads to a role, and
// `ThemeColors` names every role once by its own name.
TEST_F(DesignTokens, EveryNamedColourIsARole) {
    Pva pva;
    DudPalette palette;
    RudoTheme chat;
    ThemeColors all;
    const std::vector<std::pair<const char*, const QObject*>> sets{
        {"Pva", &pva},
        {"DudPalette", &palette},
        {"RudoTheme.colors", chat.colors()},
        {"PavluneTheme.colors", PavluneTheme::instance().colors()},
        {"PavluneTheme.palette", PavluneTheme::instance().palette()},
        {"ThemeColors", &all},
    };
    for (const bool dark : {false, true}) {
        PavluneTheme::instance().setMode(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        for (const auto& [set, object] : sets) {
            // ColorRoles::color throws std::logic_error for a name that is no role, as the check
            // after the loop shows, so a token pointing nowhere surfaces as an exception or as an
            // invalid colour.
            for (const std::string& name : colorNamesOf(*object))
                EXPECT_NO_THROW(EXPECT_TRUE(colorOf(*object, name.c_str()).isValid())) << set << "." << name;
        }
    }
    EXPECT_THROW(ColorRoles::color("noSuchRole", false), std::logic_error);
    // The comparison below asks for the light values, and the loop has left the theme dark.
    PavluneTheme::instance().setMode(QStringLiteral("light"));
    const std::vector<std::string> roles = colorNamesOf(all);
    // As role names are unique, equal counts plus a matching role for each name mean that no role
    // is left out.
    EXPECT_EQ(roles.size(), ColorRoles::all().size());
    for (const std::string& role : roles)
        EXPECT_EQ(colorOf(all, role.c_str()), ColorRoles::color(role, false)) << role;
    EXPECT_EQ(colorOf(all, "page"), QColor::fromRgba(kLightPage));
}

// Every colour a screen draws comes from the theme: no QML file of the program writes one itself
// (a "#…" text, a constant Qt.rgba or Qt.hsla, a named colour given to a colour property).
TEST_F(DesignTokens, NoScreenWritesAColourOfItsOwn) {
    // Three alternatives: a quoted # with 3 to 8 hex digits, a Qt colour function whose first
    // argument starts with a digit, and a quoted word given to a property ending in color. So
    // color: "red" and borderColor: "red" are found, while Qt.rgba(c.r, c.g, c.b, 0.5) passes.
    static const QRegularExpression literal(
        R"re(["']#[0-9A-Fa-f]{3,8}["']|Qt\.(rgba|hsla|hsva)\(\s*[0-9]|[cC]olor\s*:\s*["'][A-Za-z]+["'])re");
    int files = 0;
    QStringList found;
    // The path :/ is the root of the Qt resources built into the program, so no source folder is
    // needed.
    QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(QLatin1String(":/qt-project.org/")))
            continue;  // Qt's own controls
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++files;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(literal))
                found << file.fileName() + ":" + QString::number(i + 1) + ": " + lines[i].trimmed();
        }
    }
    // An empty search would find no colours either and pass; the count rules that out.
    EXPECT_GT(files, 40) << "the screens' QML was not found in the resources";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// The roles are one set: each name once.
TEST_F(DesignTokens, RoleNamesAreUnique) {
    QSet<QString> names;
    for (const ColorRole& role : ColorRoles::all()) {
        EXPECT_FALSE(names.contains(role.name)) << role.name;
        names.insert(role.name);
    }
}

TEST_F(DesignTokens, SystemModeFollowsTheDesktop) {
    EXPECT_EQ(SystemColorScheme::fromPortalValue(1), std::optional<bool>(true));
    EXPECT_EQ(SystemColorScheme::fromPortalValue(2), std::optional<bool>(false));
    // 0 states no preference, which gives no value instead of a guess at light.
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
    // Compared with systemDark() and not with a fixed value, so the check holds on a dark desktop
    // too.
    EXPECT_EQ(PavluneTheme::instance().isDark(), PavluneTheme::instance().systemDark());
}

// The icons are drawn from the font's TrueType file, mapped where it lies, not from the package's
// WOFF2 copy of the same face, which would be unpacked into the heap.
TEST_F(DesignTokens, TheIconFontIsReadFromItsTrueTypeFile) {
    Icons::preferTrueTypeFile();
    QFont font(Icons::family());
    font.setPixelSize(23);
    // Starts fully transparent below, so any alpha found later was put there by the glyph.
    QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // Ends with the block, so drawing is complete before the pixels are read.
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.drawText(4, 27, Icons::glyph(QStringLiteral("menu")));
    }
    EXPECT_GT(canvas.pixelColor(16, 16).alpha(), 0) << "the menu icon's middle bar";
    // Linux lists the files mapped into the process here. The glyph has to be drawn first, so that
    // the font is in use when the list is read.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(maps.readAll().contains("MaterialIcons-Regular.ttf"));
}

TEST_F(DesignTokens, IconsAndGlyph) {
    EXPECT_GT(Icons::count(), 1000);
    // The glyph is a single character from Unicode's private use area, which has a meaning only in
    // the icon font.
    EXPECT_EQ(Icons::glyph("menu"), QString(QChar(0xe5d2)));
    EXPECT_TRUE(Icons::glyph("no_such_icon").isEmpty());

    const QImage mark = PavluneGlyph::tinted(36, QColor(0x11, 0x22, 0x33));
    ASSERT_FALSE(mark.isNull());
    EXPECT_EQ(mark.size(), QSize(36, 36));
    // A point inside the mark: fully opaque and in the exact tint, so the tint replaces the
    // image's own colour.
    const QColor middle = mark.pixelColor(18, 24);
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_EQ(middle.rgb(), QColor(0x11, 0x22, 0x33).rgb());
    // Row 35 is the last of 36; this corner lies outside the mark, and the tint must not fill it.
    EXPECT_EQ(mark.pixelColor(0, 35).alpha(), 0);
    // A missing image leaves nothing to draw, and no failure.
    EXPECT_TRUE(PavluneGlyph::tinted(36, Qt::black, QStringLiteral(":/no/such.png")).isNull());
}

}  // namespace
}  // namespace pavlune
