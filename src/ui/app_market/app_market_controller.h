#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include "ui/page_host/page_controller.h"

namespace pavlune {

class PersonaStore;

// The app market "Agent 应用市场" over "app_market": the built-in templates and the install
// records, installs and imports that first show the whole package (workflows with their shell
// commands, libraries, persona texts), export to the clipboard, removal of records, and the offer
// to make an installed package's persona the active one.
class AppMarketController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the app market's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantList templates READ templates NOTIFY changed)
    Q_PROPERTY(QVariantList installed READ installed NOTIFY changed)
public:
    // `personas` may be null: no persona is then offered.
    AppMarketController(PersonaStore* personas, PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QVariantList templates() const;
    QVariantList installed() const;

    Q_INVOKABLE void reload() { load(); }
    // The install dialog of a template: {title, paragraphs}; undefined for a bad index.
    Q_INVOKABLE QVariant installDialog(int index) const;
    Q_INVOKABLE void install(int index);
    // The install dialog of pasted text, shown before anything is sent; empty when the text is no
    // JSON object (undefined: the import goes straight to the service, which says what is wrong).
    Q_INVOKABLE QVariant importDialog(const QString& text) const;
    Q_INVOKABLE void importText(const QString& text);
    Q_INVOKABLE void exportRecord(int index);
    Q_INVOKABLE void removeRecord(int index);
    // The answer to `personaOffered`: true makes the package's persona the active one.
    Q_INVOKABLE void answerPersona(bool accept);

    QCoro::Task<> load();
    QCoro::Task<> installNow(Json package);
    QCoro::Task<> importNow(QString text);
    QCoro::Task<> exportNow(Json record);
    QCoro::Task<> removeNow(Json record);

signals:
    void changed();
    void toast(const QString& text, bool error);
    // Asks whether to switch to the persona a package brought.
    void personaOffered(const QString& title, const QString& body);

private:
    QCoro::Task<std::optional<PageReply>> _call(QString action, Json fields, QString failPrefix);
    void _setBusy(bool busy);
    // Offers the persona when it has a name; otherwise shows `notice` at once.
    void _offerPersona(const Json& persona, const QString& notice);

    PersonaStore* _personas;
    Json _templates = Json::array();
    Json _installed = Json::array();
    bool _loading = true;
    bool _busy = false;
    Json _offered;
    QString _afterOffer;
};

}  // namespace pavlune
