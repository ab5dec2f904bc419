// What the screens draw one on the other can be told apart, in light and in dark mode: text keeps a
// contrast of 4.5:1 and the parts of a control 3:1 against what is behind them (the WCAG measure,
// a translucent colour laid over what is behind it first).
#include <gtest/gtest.h>
#include <QColor>
#include <cmath>

#include "design/color_roles.h"
#include "design/pavlune_theme.h"

namespace pavlune {
namespace {

constexpr double kText = 4.5;
constexpr double kPart = 3.0;

// The relative luminance of an opaque colour.
double luminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// `front` laid over the opaque `back`.
QColor over(const QColor& front, const QColor& back) {
    const double a = front.alphaF();
    return QColor::fromRgbF(float(front.redF() * a + back.redF() * (1 - a)),
                            float(front.greenF() * a + back.greenF() * (1 - a)),
                            float(front.blueF() * a + back.blueF() * (1 - a)));
}

// The contrast of `front` on `back`, a translucent back laid over the page first.
double contrast(const QColor& front, const QColor& back, const QColor& page) {
    const QColor ground = over(back, page);
    const double a = luminance(over(front, ground));
    const double b = luminance(ground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

struct Pair {
    const char* front;
    const char* back;
    double least;
};

// The roles the screens draw on one another: texts on the grounds they stand on, and the parts of
// controls on the page and the cards.
std::vector<Pair> rolePairs() {
    std::vector<Pair> pairs;
    const auto on = [&](const char* front, std::initializer_list<const char*> backs, double least) {
        for (const char* back : backs)
            pairs.push_back({front, back, least});
    };
    const auto grounds = {"page", "pageSoft", "sidebar", "card", "cardAlt", "cardMuted", "sheetFill", "inputFill"};
    on("text", grounds, kText);
    on("text", {"accentSoft", "iconBlueBg"}, kText);
    on("textSub", grounds, kText);
    // The about card's and the selected rows' secondary lines.
    on("textSub", {"accentSoft", "iconBlueBg"}, kText);
    // The drawer's group headings.
    on("textTertiary", {"page", "pageSoft", "sidebar", "card", "cardMuted"}, kText);
    // Captions (the about card's labels among them) and placeholders.
    on("textDim", {"page", "pageSoft", "sidebar", "card", "cardAlt", "cardMuted", "inputFill"}, kText);
    // Group titles, text buttons and the drawer's new-chat button.
    on("accent", {"page", "card", "cardMuted", "accentSoft"}, kText);
    // Filled buttons and solid tags.
    on("onAccent", {"accent"}, kText);
    on("onSecondaryContainer", {"secondaryContainer"}, kText);
    on("link", {"page", "card"}, kText);
    on("danger", {"page", "card"}, kText);
    on("control", {"page", "pageSoft", "card", "cardMuted"}, kPart);
    return pairs;
}

TEST(Contrast, EveryRoleIsLegibleOnTheGroundsItIsDrawnOn) {
    for (const bool dark : {false, true}) {
        const QColor page = ColorRoles::color("page", dark);
        for (const Pair& pair : rolePairs()) {
            const double ratio = contrast(ColorRoles::color(pair.front, dark), ColorRoles::color(pair.back, dark), page);
            EXPECT_GE(ratio, pair.least) << pair.front << " on " << pair.back << (dark ? " (dark)" : " (light)");
        }
    }
}

// What the standard controls draw from the window's palette, by palette role.
const Pair kPalettePairs[] = {
    {"windowText", "window", kText},
    {"text", "base", kText},
    {"buttonText", "button", kText},
    {"placeholderText", "base", kText},
    {"toolTipText", "toolTipBase", kText},
    {"link", "base", kText},
    // A combo box's highlighted item, selected text, a checked button.
    {"highlightedText", "light", kText},
    {"highlightedText", "highlight", kText},
    {"brightText", "dark", kText},
    // Check box borders and scroll bar handles.
    {"mid", "base", kPart},
    {"mid", "window", kPart},
    // A switch's track on the page or a card, its knob on the track, checked and not.
    {"dark", "window", kPart},
    {"dark", "base", kPart},
    {"midlight", "window", kPart},
    {"midlight", "base", kPart},
    {"window", "dark", kPart},
    {"window", "midlight", kPart},
    // The focus ring.
    {"highlight", "window", kPart},
    {"highlight", "base", kPart},
};

TEST(Contrast, TheStandardControlsAreLegibleInBothBrightnesses) {
    PavluneTheme& theme = PavluneTheme::instance();
    const QObject& palette = *theme.palette();
    for (const bool dark : {false, true}) {
        theme.setMode(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QColor page = palette.property("window").value<QColor>();
        for (const Pair& pair : kPalettePairs) {
            const QColor front = palette.property(pair.front).value<QColor>();
            const QColor back = palette.property(pair.back).value<QColor>();
            ASSERT_TRUE(front.isValid() && back.isValid()) << pair.front << " " << pair.back;
            EXPECT_GE(contrast(front, back, page), pair.least)
                << "palette." << pair.front << " on palette." << pair.back << (dark ? " (dark)" : " (light)");
        }
    }
    theme.setMode(QStringLiteral("light"));
}

}  // namespace
}  // namespace pavlune
