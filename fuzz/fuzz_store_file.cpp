// A file of the data folder, read as an object file and as a record collection.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "harness/store/harness_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    static pavlune::HarnessStore store(folder.path() + "/pavlune_harness");
    QFile file(store.root() + "/records.json");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    (void)store.readJsonNow(QStringLiteral("records.json"));
    (void)store.readRecordsNow(QStringLiteral("records"));
    return 0;
}
