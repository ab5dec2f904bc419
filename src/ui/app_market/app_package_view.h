#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "harness/core/json.h"

namespace pavlune::appPackageView {

// A list that is not a list counts as empty; elements that are not maps are skipped.
Json mapsAt(const Json& reply, const char* key);

// "免费", or "付费" when "price" is a number above 0.
QString priceWord(const Json& map);
// A permission value as the tile writes it: "—" when absent, "[a, b]" for a list.
QString permissionText(const Json& value);

// The template tile: {name, meta, description, tags, permissions ("" when not a map)}.
QVariantMap tile(const Json& package);
// The installed row: {name, meta}.
QVariantMap row(const Json& record);

// What the install dialog shows of a package before anything is created: the description, the
// counts, every workflow with its steps (a shell step with its whole command), every library with
// its documents, the persona's texts and the permission suggestion. One text per paragraph.
QStringList preview(const Json& package);

}  // namespace pavlune::appPackageView
