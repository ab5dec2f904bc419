#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <chrono>

#include "harness/core/json.h"

namespace pavlune {

// Where the two result pages are fetched from. Both are public pages that serve plain HTML; the
// preferences "pva.searchPage1" and "pva.searchPage2" may point elsewhere (tests use local servers).
struct WebSearchPages {
    QUrl page1 = QUrl("https://www.bing.com");
    QUrl page2 = QUrl("https://html.duckduckgo.com");
    std::chrono::milliseconds limit{8000};

    static WebSearchPages fromSettings();
};

// Web search for a chat turn: reads two public result pages as HTML, with no account and no key.
// Never fails: every failure reads as "no results".
class WebSearch {
public:
    // Pages are fetched through `network`, which must outlive this.
    explicit WebSearch(QNetworkAccessManager& network, WebSearchPages pages = WebSearchPages::fromSettings());

    // Both pages at once; page #1's results when it has any, else page #2's.
    QCoro::Task<QString> _webSearch(QString query);
    QCoro::Task<QString> _scrapeBing(QString query);
    QCoro::Task<QString> _scrapeDdg(QString query);

    static QString _stripTags(const QString& html);
    // Up to five {"title", "url"} pairs from a result text.
    static Json _searchResultPairs(const QString& text);

    // The results parsed out of one page's HTML.
    static QString parseBingPage(const QString& html);
    static QString parseDdgPage(const QString& html);

private:
    QCoro::Task<QString> fetch(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers);

    QNetworkAccessManager* _network;
    WebSearchPages _pages;
};

}  // namespace pavlune
