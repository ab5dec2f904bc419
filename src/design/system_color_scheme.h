#pragma once

#include <QObject>
#include <QPalette>
#include <optional>

class QDBusMessage;

namespace pavlune {

// The desktop's light or dark preference. Qt 6.4 has no colour-scheme interface, so on Linux it
// asks the desktop portal ("org.freedesktop.appearance" "color-scheme" through
// org.freedesktop.portal.Settings) and follows its SettingChanged signal; with no portal, an
// error or no preference (0) it judges by the application palette.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    bool isDark() const;
    // The portal's answer: 1 is dark, 2 is light; anything else is no preference.
    static std::optional<bool> fromPortalValue(uint value);
    // A palette whose window colour is darker than its text colour is a dark one.
    static bool paletteIsDark(const QPalette& palette);

signals:
    void changed();

private slots:
    void _onSettingChanged(const QDBusMessage& message);

private:
    void _read();
    void _set(std::optional<bool> dark);

    std::optional<bool> _portalDark;
};

}  // namespace pavlune
