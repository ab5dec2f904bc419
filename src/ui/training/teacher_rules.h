#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace pavlune {

// One vendor offered by the teacher source: its OpenAI-compatible base address (empty for the
// custom entry) and the model it suggests.
struct VendorPreset {
    QString name;
    QString baseUrl;
    QString model;
};

namespace teacherRules {

// The eleven vendors in the order the drop-down shows them; the last is the custom entry.
const QList<VendorPreset>& vendorPresets();
// The preset called `name`; nothing for a name no preset has.
std::optional<VendorPreset> vendorByName(const QString& name);
// The name of the first preset whose base address equals `url` once trailing "/" are dropped from
// both (letter case counts); nothing when none does. The custom entry never matches.
std::optional<QString> vendorByBaseUrl(const QString& url);
// `text` without its trailing "/".
QString withoutTrailingSlashes(QString text);
// An answer body as one line of at most 120 characters, cut with "…".
QString brief(const QByteArray& body);
// A local weight's size: one decimal in MB, or "大小未知".
QString localSizeText(std::optional<qint64> bytes);

}  // namespace teacherRules

}  // namespace pavlune
