#pragma once

#include <functional>

#include "harness/plugin_kernel/plugin.h"
#include "harness/plugin_kernel/plugin_context.h"

namespace pavlune {

// One built-in capability as data: the seam it defines and provides as a service, the registrations
// its setup makes, and the consumer labels it records on the seam. Unmounting relies on the undo
// steps of its context alone.
class CapabilityPlugin : public Plugin {
public:
    using Setup = std::function<void(PluginContext& context)>;

    struct Definition {
        QString id;
        QString name;
        QString description;
        QString seamDefinition;
        Setup setup;
        QStringList requires_;
        QStringList consumers;
    };

    explicit CapabilityPlugin(Definition definition);

    QString id() const override { return _definition.id; }
    QString name() const override { return _definition.name; }
    QString version() const override { return QStringLiteral("1.0.0"); }
    QString description() const override { return _definition.description; }
    QStringList requiredServices() const override { return _definition.requires_; }
    QStringList providesSeams() const override { return {_seam}; }
    // The id with "/" for "." ("core.storage" gives "core/storage").
    const QString& seam() const { return _seam; }
    const QString& seamDefinition() const { return _definition.seamDefinition; }
    const QStringList& consumers() const { return _definition.consumers; }

    // Defines the seam, provides it as a service, runs the setup, then records the consumer labels.
    QCoro::Task<> apply(PluginContext context) override;

private:
    Definition _definition;
    QString _seam;
};

}  // namespace pavlune
