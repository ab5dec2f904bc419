#include "harness/plugin_kernel/file_kernel_persistence.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "harness/core/log_categories.h"
#include "harness/store/durable_file.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

bool isBlank(const char* begin, const char* end) {
    return std::all_of(begin, end, [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; });
}

// One line of the log as a JSON value; a line that is not valid UTF-8 is read with replacement
// characters rather than lost.
Json parseLine(const char* begin, const char* end) {
    Json value = parseJsonOrDiscarded(std::string_view(begin, size_t(end - begin)));
    if (!value.is_discarded())
        return value;
    const QByteArray repaired = QString::fromUtf8(begin, end - begin).toUtf8();
    return parseJsonOrDiscarded(repaired);
}

std::vector<Json> parseLog(const QByteArray& bytes) {
    std::vector<Json> events;
    const char* cursor = bytes.constBegin();
    const char* const end = bytes.constEnd();
    while (cursor < end) {
        const char* lineEnd = std::find_if(cursor, end, [](char c) { return c == '\n' || c == '\r'; });
        if (!isBlank(cursor, lineEnd)) {
            Json value = parseLine(cursor, lineEnd);
            if (value.is_object())
                events.push_back(std::move(value));
        }
        if (lineEnd == end)
            break;
        // "\r\n" leaves an empty line between its two characters, which is skipped as blank.
        cursor = lineEnd + 1;
    }
    return events;
}

}  // namespace

FileKernelPersistence::FileKernelPersistence(QString folder) : _folder(QDir::cleanPath(folder)) {}

FileKernelPersistence::~FileKernelPersistence() {
    _drain();
}

QString FileKernelPersistence::_eventsFile() const {
    return _folder + QStringLiteral("/kernel_events.jsonl");
}

QString FileKernelPersistence::_configFile() const {
    return _folder + QStringLiteral("/kernel_config.json");
}

void FileKernelPersistence::appendEvent(const Json& map) {
    _queued += QByteArray::fromStdString(dumpLenient(map));
    _queued += '\n';
    if (_drainScheduled)
        return;
    _drainScheduled = true;
    QTimer::singleShot(0, &_drainContext, [this] { _drain(); });
}

void FileKernelPersistence::_drain() {
    _drainScheduled = false;
    if (_queued.isEmpty())
        return;
    QByteArray lines = std::exchange(_queued, {});
    QFile log(_eventsFile());
    if (!_tailChecked && _endsInsideALine(log))
        lines.prepend('\n');
    const bool written = QDir().mkpath(_folder) && log.open(QIODevice::WriteOnly | QIODevice::Append) &&
                         log.write(lines) == lines.size() && log.flush();
    // After a failed write the file may end inside a line: look again next time.
    _tailChecked = written;
    if (!written) {
        qCWarning(lcKernel).noquote()
            << "event lines lost:" << lines.count('\n') << "to" << _eventsFile() << log.errorString();
    }
}

// A log cut short inside a line (a crash during a write) would glue the next event onto the torn
// one and lose both; the next event starts on a line of its own instead.
bool FileKernelPersistence::_endsInsideALine(QFile& log) {
    if (log.size() == 0 || !log.open(QIODevice::ReadOnly))
        return false;
    char last = '\n';
    const bool endsInside = log.seek(log.size() - 1) && log.getChar(&last) && last != '\n' && last != '\r';
    log.close();
    return endsInside;
}

std::vector<Json> FileKernelPersistence::readEventsNow() {
    _drain();
    QFile log(_eventsFile());
    if (!log.exists())
        return {};
    if (!log.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("无法读取事件日志：") + _eventsFile() + "（" + log.errorString() +
                         "）");
    return parseLog(log.readAll());
}

QCoro::Task<std::vector<Json>> FileKernelPersistence::readEvents() {
    co_return readEventsNow();
}

void FileKernelPersistence::writeConfigNow(const Json& map) const {
    if (!QDir().mkpath(_folder))
        throw StoreError(QStringLiteral("无法创建文件夹：") + _folder);
    DurableFile::replace(_configFile(), dumpLenient(map));
}

QCoro::Task<> FileKernelPersistence::writeConfig(Json map) {
    writeConfigNow(map);
    co_return;
}

Json FileKernelPersistence::readConfigNow() const {
    QFile file(_configFile());
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    const QByteArray bytes = file.readAll();
    Json value = parseJsonOrDiscarded(bytes);
    return value.is_object() ? value : Json::object();
}

QCoro::Task<Json> FileKernelPersistence::readConfig() const {
    co_return readConfigNow();
}

}  // namespace pavlune
