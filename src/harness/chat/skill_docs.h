#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>

namespace pavlune {

class HarnessStore;

// A skill document's display name and description as read from its file.
struct ParsedSkill {
    QString description;
    QString name;
};

// Skill documents: instruction files in the data folder's "skills" folder, and "skill_state.json"
// that records which of them are switched off.
class SkillDocs {
public:
    explicit SkillDocs(const HarnessStore& store) : _store(store) {}

    // The display name and description of a document: from a JSON object's "name"/"description",
    // or from Markdown front matter, else the first body line that is not a heading. Never fails.
    static ParsedSkill _parseSkillDoc(const QString& fileName, const QString& content);

    // The file names listed under "disabled" in "skill_state.json"; empty when unreadable.
    QCoro::Task<QSet<QString>> _skillDisabled() const;
    // Writes "skill_state.json" as {"disabled": the names sorted by UTF-16 code units, once each},
    // replacing the file whole. Throws StoreError when it cannot be written.
    void writeDisabled(const QSet<QString>& disabled) const;

private:
    const HarnessStore& _store;
};

}  // namespace pavlune
