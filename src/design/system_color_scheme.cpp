/*
 * Keeps the portal's last answer as an optional value and turns it into one dark or light verdict.
 * The constructor subscribes to changes and then sends an asynchronous read; the reply and later
 * signals both end in `_set`, which stores the answer and emits `changed` only when the verdict
 * flips. Until an answer arrives, `isDark` judges by the palette.
 */
#include "design/system_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>

#include "harness/core/log_categories.h"


namespace pavlune {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers the value wrapped in one variant more than SettingChanged carries; unwrap all.
QVariant unwrap(QVariant value) {
    // Unwraps to whatever depth, so a reply and a signal can share one path; a plain value leaves
    // the loop at once.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<bool> fromVariant(const QVariant& wrapped) {
    const QVariant value = unwrap(wrapped);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A value that is not a number counts as no preference, so the palette decides.
    if (!ok)
        return std::nullopt;
    return SystemColorScheme::fromPortalValue(number);
}

}  // namespace

SystemColorScheme::SystemColorScheme(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Any sender: the portal is started on demand, after this subscription.
    const bool subscribed = bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                        SLOT(_onSettingChanged(QDBusMessage)));
    if (!subscribed)
        qCDebug(lcDesign) << "the desktop portal's setting changes are not heard:"
                          << bus.lastError().message();
    // Reading after subscribing leaves no gap in which a change could be missed; the read runs
    // even when the subscription failed.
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
    // The watcher is a child of this object, so it goes with it if the reply is still pending.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        // Deletion is deferred because the watcher is still emitting its own signal here.
        done->deleteLater();
        const QDBusPendingReply<QVariant> reply = *done;
        if (reply.isError())
            qCDebug(lcDesign) << "no colour scheme from the desktop portal:" << reply.error().message();
        _set(reply.isError() ? std::nullopt : fromVariant(reply.value()));
    });
}

void SystemColorScheme::_onSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signal reports other settings too, as group, key and value.
    if (arguments.size() == 3 && arguments[0].toString() == kGroup && arguments[1].toString() == kKey)
        _set(fromVariant(arguments[2]));
}

void SystemColorScheme::_set(std::optional<bool> dark) {
    qCDebug(lcDesign) << "desktop colour scheme:" << (dark ? (*dark ? "dark" : "light") : "no preference");
    // Compares verdicts, not answers: with a dark palette, going from no answer to 1 emits
    // nothing.
    const bool before = isDark();
    _portalDark = dark;
    if (isDark() != before)
        emit changed();
}

}  // namespace pavlune
