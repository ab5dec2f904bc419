#pragma once

#include <QtQml/qqmlregistration.h>
#include <QStringList>
#include <QVariantList>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// One stored chat turn that mentions a node.
struct Excerpt {
    QString day;
    QString role;
    QString text;
};

// The first five turns of a "memory_event" "diary" reply whose text contains `name`
// (case-sensitive), newest day first and in stored order within a day. A reply that is not a map
// holds none; "days" or a day's "entries" of another type than a list throws StateError.
QList<Excerpt> findExcerpts(const Json& diary, const QString& name);
// Every distinct web link in the texts, at its first occurrence.
QStringList sourceLinks(const QList<Excerpt>& excerpts);
// How an excerpt's role is labelled.
QString roleLabel(const QString& role);

// A graph node's detail sheet: its name, degree and neighbours, and up to five chat excerpts that
// mention it, fetched from the memory diary each time the sheet opens, with their web links.
class NodeDetailController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the graph page")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(int degree READ degree CONSTANT)
    Q_PROPERTY(QStringList neighbours READ neighbours CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList excerpts READ excerptRows NOTIFY changed)
    Q_PROPERTY(QStringList links READ links NOTIFY changed)
public:
    NodeDetailController(PageRequest request, QString name, int degree, QStringList neighbours,
                         QObject* parent = nullptr);

    const QString& name() const { return _name; }
    int degree() const { return _degree; }
    const QStringList& neighbours() const { return _neighbours; }
    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    const QList<Excerpt>& excerpts() const { return _excerpts; }
    QVariantList excerptRows() const;
    QStringList links() const { return sourceLinks(_excerpts); }

    // Puts the link on the clipboard and, while the sheet shows, says so.
    Q_INVOKABLE void copyUrl(const QString& url);

signals:
    void changed();
    void toast(const QString& text);

private:
    QCoro::Task<> _loadExcerpts();

    QString _name;
    int _degree;
    QStringList _neighbours;
    bool _loading = true;
    QString _error;
    QList<Excerpt> _excerpts;
};

}  // namespace pavlune
