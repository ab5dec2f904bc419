/*
 * Builds the free gateway's base address from a stored setting and finds built-in models by a
 * linear search over their computed ids.
 */
#include "harness/models/free_models.h"

#include <QSettings>

namespace pavlune {

QString freeGatewayBase() {
    QString host =
        QSettings()
            .value(QString::fromLatin1(kFreeGatewayHostSetting), QStringLiteral("https://api.kilo.ai"))
            .toString()
            .trimmed();
    while (host.endsWith('/'))
        host.chop(1);
    return host + QStringLiteral("/api/gateway");
}

const BuiltinFreeModel* findFreeModel(const QString& id) {
    for (const BuiltinFreeModel& model : kBuiltinFreeModels) {
        if (model.id() == id)
            return &model;
    }
    return nullptr;
}

}  // namespace pavlune
