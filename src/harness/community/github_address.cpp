/*
 * Lays saved preferences over the built-in GitHub addresses and topics, and joins an origin to a
 * path as plain text.
 */
#include "harness/community/github_address.h"

#include <QSettings>

namespace pavlune {

namespace {

QUrl urlSetting(const QSettings& settings, const char* key, const QUrl& fallback) {
    return QUrl(settings.value(QLatin1String(key), fallback.toString()).toString());
}

QString textSetting(const QSettings& settings, const char* key, const QString& fallback) {
    return settings.value(QLatin1String(key), fallback).toString();
}

}  // namespace

// Time limits, size caps and the file count are not read from preferences and keep the struct's
// defaults.
GithubAddress GithubAddress::fromSettings() {
    GithubAddress address;
    const QSettings settings;
    address.api = urlSetting(settings, "pva.github.apiOrigin", address.api);
    address.raw = urlSetting(settings, "pva.github.rawOrigin", address.raw);
    address.web = urlSetting(settings, "pva.github.webOrigin", address.web);
    address.registry = urlSetting(settings, "pva.github.registryUrl", address.registry);
    address.pluginTopic = textSetting(settings, "pva.github.pluginTopic", address.pluginTopic);
    address.skillTopic = textSetting(settings, "pva.github.skillTopic", address.skillTopic);
    return address;
}

QString GithubAddress::originText(const QUrl& origin) {
    QString base = origin.toString(QUrl::FullyEncoded);
    // Removes every trailing slash, so an origin saved as "host//" and joined to "/a" gives
    // "host/a".
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

QUrl GithubAddress::at(const QUrl& origin, const QString& path) {
    // StrictMode makes a malformed path an invalid URL, where the tolerant default would try to
    // repair it.
    return QUrl(originText(origin) + path, QUrl::StrictMode);
}

}  // namespace pavlune
