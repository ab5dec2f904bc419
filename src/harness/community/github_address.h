#pragma once

#include <QString>
#include <QUrl>
#include <chrono>

namespace pavlune {

// Where and how plug-ins, skills and MCP servers are looked for on GitHub. Every origin is a
// preference ("pva.github.*"), so mirrors and tests point elsewhere; GitHub's public hosts by default.
struct GithubAddress {
    // The REST interface: repository search and git-tree listings.
    QUrl api = QUrl(QStringLiteral("https://api.github.com"));
    // The raw file service: "/" + owner/repo + "/" + branch + "/" + path.
    QUrl raw = QUrl(QStringLiteral("https://raw.githubusercontent.com"));
    // Repository web pages: "/" + owner/repo.
    QUrl web = QUrl(QStringLiteral("https://github.com"));
    // The registry file "plugins.json" in the project's release repository.
    QUrl registry =
        QUrl(QStringLiteral("https://raw.githubusercontent.com/pavlune/pavlune/main/plugins.json"));
    // The topics under which plug-ins and skills of Claude Code are published.
    QString pluginTopic = QStringLiteral("claude-code-plugin");
    QString skillTopic = QStringLiteral("claude-skills");

    std::chrono::milliseconds searchLimit{15000};
    std::chrono::milliseconds registryLimit{10000};
    std::chrono::milliseconds treeLimit{8000};
    std::chrono::milliseconds fileLimit{8000};
    // The largest search answer, registry file or tree listing read, and the largest repository file.
    qint64 maxListingBytes = 8LL * 1024 * 1024;
    qint64 maxFileBytes = 1024LL * 1024;
    // The most files one repository install fetches.
    int maxFiles = 24;

    static GithubAddress fromSettings();

    // `origin` as text without a trailing "/".
    static QString originText(const QUrl& origin);
    // `origin` followed by `path` (which starts with "/" and is percent-encoded), kept as written.
    static QUrl at(const QUrl& origin, const QString& path);
};

}  // namespace pavlune
