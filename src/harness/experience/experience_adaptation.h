#pragma once

#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

// The texts that carry one experience pattern over to a new task.
class ExperienceAdaptation {
public:
    // The five points to go through, whatever answers the plan.
    static QStringList checklist(const Json& pattern, const QString& newTask, double similarity);

    // What the model is asked: the pattern, the new task, and a plan without claims of having run it.
    static QString prompt(const Json& pattern, const QString& newTask);

    // The plan written from the pattern alone when no model answers.
    static QString heuristicPlan(const Json& pattern, const QString& newTask, double similarity);

    // Whether a chat reply holds a plan of a real model: not failed, with text and an engine that
    // is neither the built-in agent loop nor a failed remote call.
    static bool isModelPlan(const Json& reply);

    // Why the plan came from the pattern although a chat function was given.
    static QString fallbackNote(const QString& engine);
};

}  // namespace pavlune
