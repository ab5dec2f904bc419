#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "harness/core/json.h"

namespace pavlune::modelsRules {

// The header's and weight detail's size: "大小未知", MB with one decimal, GB with two.
QString sizeText(qint64 bytes);
// The card's and knowledge detail's size: KB below 1 MiB.
QString sizeTextAuto(qint64 bytes);
// An entry's size: the integer part of a number, else 0.
qint64 sizeOf(const Json& entry);
bool isKnowledge(const Json& entry);

// The rename field's first text and the name sent for what the user typed.
QString renamePrefill(const QString& name);
QString renameTarget(const QString& typed, bool knowledge);

// The split dialog's count: a whole number from 2 to 10, else nothing.
std::optional<int> splitCount(const QString& text);

// One question of the benchmark and the words that count as a hit.
struct BenchQuestion {
    QString question;
    QStringList keywords;
};
const QList<BenchQuestion>& benchQuestions();

// One judged answer: the text shown and its mark.
struct BenchRow {
    QString question;
    QString answer;
    QString mark;
    bool hit = false;
};
// Judges the reply of one question ("engine", "reply" else "text"); a reply made by anything but
// the local model, or a failed request (`failure`), is a failed question.
BenchRow judge(const BenchQuestion& question, const Json& reply, const std::optional<QString>& failure);
QString scoreLine(int hits);

// The weight detail's statistics and the knowledge pack's, from a "describe" reply's data and a
// pack's parsed content.
QString harnessStats(const Json& describeData);
QString packStats(const Json& pack);

}  // namespace pavlune::modelsRules
