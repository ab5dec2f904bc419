#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The skill actions of the "plugin_community" topic over the data folder's "skills" folder and
// "skill_state.json": list, read, save, add, remove, enable and disable. Files are replaced whole,
// so a failed write leaves the old document.
class SkillFiles : private BackendCore {
public:
    explicit SkillFiles(HarnessStore& store) : _store(store) {}

    QCoro::Task<Json> list() const;
    QCoro::Task<Json> setEnabled(Json payload) const;
    Json read(const Json& payload) const;
    Json save(const Json& payload) const;
    Json add(const Json& payload) const;
    QCoro::Task<Json> remove(Json payload) const;

    // Every UTF-16 unit other than an ASCII letter or digit, ".", "_", "-" or a CJK ideograph
    // (U+4E00 to U+9FA5) replaced by "_".
    static QString cleanName(const QString& name);

private:
    // Writes skills/`file` whole; answers its full path.
    QString writeSkill(const QString& file, const QString& content) const;

    HarnessStore& _store;
};

}  // namespace pavlune
