#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <functional>

#include "harness/core/async.h"
#include "ui/persona/diary.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class PersonaStore;

// The day cards of the diary grid, one row per shown day. Roles: day, shortDay, count, excerpt.
class DiaryDayCards : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { DayRole = Qt::UserRole + 1, ShortDayRole, CountRole, ExcerptRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void show(const QList<DiaryDay>* days, QList<int> rows, QString aiName);
    void setAiName(QString aiName);
    int dayAt(int row) const { return _rows.value(row, -1); }

private:
    const QList<DiaryDay>* _days = nullptr;
    QList<int> _rows;
    QString _aiName;
};

// The turns of one day as its page lists them. Roles: speaker, fromUser, time, text.
class DiaryEntryRows : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { SpeakerRole = Qt::UserRole + 1, FromUserRole, TimeRole, TextRole };

    DiaryEntryRows(QList<DiaryEntry> entries, QString aiName, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DiaryEntry> _entries;
    QString _aiName;
};

// The page of one diary day: its turns and the deletion of the whole day in the backend.
class DiaryDayController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the diary page controller")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString day READ day CONSTANT)
    Q_PROPERTY(QAbstractListModel* entries READ entries CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(QString confirmText READ confirmText CONSTANT)
public:
    DiaryDayController(DiaryDay day, QString aiName, PageRequest request, QObject* parent = nullptr);

    QString title() const { return _day.day + QStringLiteral(" 的日记"); }
    QString day() const { return _day.day; }
    QAbstractListModel* entries() { return &_rows; }
    QString confirmTitle() const;
    QString confirmText() const;

    // After the confirmation: deletes the day; closes the page on success, else shows why and stays.
    Q_INVOKABLE void deleteDay();
    QCoro::Task<> deleteNow();

signals:
    void closed(bool result);
    void toast(const QString& text, bool error);

private:
    DiaryDay _day;
    DiaryEntryRows _rows;
};

// The diary sub-page: the recorded turns grouped by day, filtered by a range or one picked day of
// the month calendar. Loaded when the page starts and after each return from a day page.
class DiaryController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the persona page controller")
    Q_PROPERTY(int range READ range WRITE setRange NOTIFY changed)
    Q_PROPERTY(QString pickedDay READ pickedDay NOTIFY changed)
    Q_PROPERTY(QString pickedTag READ pickedTag NOTIFY changed)
    Q_PROPERTY(bool calendarShown READ calendarShown WRITE setCalendarShown NOTIFY changed)
    Q_PROPERTY(QString monthTitle READ monthTitleText NOTIFY changed)
    // Cells: {"day" (0 blank), "key", "marked", "picked", "today"}.
    Q_PROPERTY(QVariantList calendar READ calendar NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // "日记读取失败：" and the failure's text; empty unless the error view shows.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* cards READ cards CONSTANT)
public:
    using Clock = std::function<QDateTime()>;

    DiaryController(PersonaStore& store, PageRequest request, Clock clock = {}, QObject* parent = nullptr);

    int range() const { return static_cast<int>(_range); }
    void setRange(int range);
    const QString& pickedDay() const { return _picked; }
    QString pickedTag() const;
    bool calendarShown() const { return _calendarShown; }
    void setCalendarShown(bool shown);
    QString monthTitleText() const { return monthTitle(_month); }
    QVariantList calendar() const;
    bool loading() const { return _loading; }
    QString error() const;
    QString emptyText() const;
    QAbstractListModel* cards() { return &_cards; }
    const QList<DiaryDay>& days() const { return _days; }

    // A tap on a calendar cell: picks its day, or clears the pick when it is the picked one.
    Q_INVOKABLE void tapCell(const QString& key);
    Q_INVOKABLE void clearPick();
    Q_INVOKABLE void previousMonth();
    Q_INVOKABLE void nextMonth();
    // The page of the card at `row`, owned by `owner` (the page item) so that it goes with it.
    Q_INVOKABLE QObject* openDay(int row, QObject* owner);
    // A day page has closed, whatever its result: the diary is read again.
    Q_INVOKABLE void reload();

    QCoro::Task<> load();

signals:
    void changed();

private:
    void _refilter();

    PersonaStore& _store;
    PageRequest _request;  // handed on to the day pages
    Clock _clock;
    DiaryRange _range = DiaryRange::all;
    QString _picked;
    bool _calendarShown = false;
    QDate _month;
    QList<DiaryDay> _days;
    QSet<QString> _marked;
    bool _loading = true;
    QString _error;
    DiaryDayCards _cards;
};

}  // namespace pavlune
