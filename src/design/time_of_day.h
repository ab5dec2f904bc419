#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

namespace pavlune {

// A time of day on the 24-hour clock, edited by keyboard: the hour and the minute fields take
// typed digits (clamped into range) and the arrow keys (wrapping round). Linux desktops have no
// platform time picker, so the pages' picker is this one.
class TimeOfDay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY changed)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY changed)
    // "HH:mm".
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
public:
    struct Time {
        int hour = 0;
        int minute = 0;
        bool operator==(const Time&) const = default;
    };

    explicit TimeOfDay(QObject* parent = nullptr);

    int hour() const { return _time.hour; }
    int minute() const { return _time.minute; }
    // Out-of-range values are clamped into 0..23 and 0..59.
    void setHour(int hour);
    void setMinute(int minute);
    QString label() const { return labelOf(_time); }
    // A label that does not parse leaves the time as it was.
    void setLabel(const QString& label);

    // A field's typed text: its digits (at most the last two) clamped into 0..`max`; nothing when
    // the text holds no digit.
    static std::optional<int> fieldValue(const QString& text, int max);
    // "H:mm" or "HH:mm" (blanks around allowed) with the hour 0..23 and the minute 0..59.
    static std::optional<Time> parse(const QString& text);
    static QString labelOf(Time time);

    // The field's typed text, as `fieldValue`; text without a digit changes nothing.
    Q_INVOKABLE void typeHour(const QString& text);
    Q_INVOKABLE void typeMinute(const QString& text);
    // One step up or down, wrapping round (23 -> 0, 0 -> 59).
    Q_INVOKABLE void stepHour(int delta);
    Q_INVOKABLE void stepMinute(int delta);

signals:
    void changed();

private:
    void _set(Time time);

    Time _time;
};

}  // namespace pavlune
