#pragma once

#include <QDateTime>
#include <QString>

namespace pavlune {

struct PvaWork;

// "2026-01-03 09:05", local time; "" for an invalid time.
QString workTimeText(const QDateTime& time);
// "网站", "App" or "脚本".
QString workKindTag(const PvaWork& work);
// "website", "app" or "script": the views pick the kind's icon and colours by it.
QString workKindName(const PvaWork& work);
// A file's name as its work's list shows it: its path below the work's folder.
QString pathBelow(const QString& path, const QString& folder);

}  // namespace pavlune
