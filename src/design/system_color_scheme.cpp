#include "design/system_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>

namespace pavlune {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers the value wrapped in one variant more than SettingChanged carries; unwrap all.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<bool> fromVariant(const QVariant& wrapped) {
    const QVariant value = unwrap(wrapped);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return SystemColorScheme::fromPortalValue(number);
}

}  // namespace

SystemColorScheme::SystemColorScheme(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_onSettingChanged(QString, QString, QDBusVariant)));
    _read();
}

std::optional<bool> SystemColorScheme::fromPortalValue(uint value) {
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

bool SystemColorScheme::paletteIsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool SystemColorScheme::isDark() const {
    if (_portalDark)
        return *_portalDark;
    return paletteIsDark(QGuiApplication::palette());
}

void SystemColorScheme::_read() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QVariant> reply = *done;
        _set(reply.isError() ? std::nullopt : fromVariant(reply.value()));
    });
}

void SystemColorScheme::_onSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    if (group == kGroup && key == kKey)
        _set(fromVariant(value.variant()));
}

void SystemColorScheme::_set(std::optional<bool> dark) {
    const bool before = isDark();
    _portalDark = dark;
    if (isDark() != before)
        emit changed();
}

}  // namespace pavlune
