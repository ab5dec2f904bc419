#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

namespace pavlune {

class PluginContext;

// A capability that the kernel mounts: it contributes nothing by itself, only the registrations its
// `apply` makes through the context, which the kernel undoes when it unmounts the plug-in.
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual QString version() const = 0;
    virtual QString description() const = 0;
    // The service ids that must be provided before the plug-in may mount (`requires` is a keyword).
    virtual QStringList requiredServices() const = 0;
    virtual QStringList providesSeams() const = 0;

    // Makes the plug-in's registrations. A failure undoes every registration made so far.
    virtual QCoro::Task<> apply(PluginContext context) = 0;
    // Awaited on unmount before the registrations are undone; its context records nothing.
    virtual QCoro::Task<> teardown(PluginContext context);
};

}  // namespace pavlune
