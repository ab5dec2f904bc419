#include "services/chat/persistent_storage_provider.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/save_file.h"
#include "harness/store/data_folder.h"
#include "services/chat/conversation_codec.h"
#include "services/chat/conversation_file_reader.h"

namespace pavlune {

namespace codec = conversation_codec;

namespace {

QByteArray encodeText(const Conversation& record, const QList<Message>& messages, LocalOffsets* offsets) {
    return QByteArray::fromStdString(dumpLenient(codec::encodeConversation(record, messages, offsets)));
}

// Replaces the message of the same id, else appends it.
void putMessage(QList<Message>& list, Message message) {
    const auto same =
        std::find_if(list.begin(), list.end(), [&](const Message& held) { return held.id == message.id; });
    if (same != list.end())
        *same = std::move(message);
    else
        list << std::move(message);
}

}  // namespace

struct PersistentStorageProvider::Loaded {
    QString error;  // the file exists but could not be read or decoded
    ConversationFile file;
    QHash<QString, QList<Message>> messages;
};

// What one rewrite writes, taken on the event loop; the conversations without a kept text are
// encoded off the loop.
struct PersistentStorageProvider::Snapshot {
    QList<QByteArray> texts;                             // per conversation, empty where it is encoded
    QList<std::pair<qsizetype, Conversation>> toEncode;  // the index in texts, the record as written
    QByteArray starred;
};

struct PersistentStorageProvider::Written {
    QString error;
    QList<std::pair<QString, QByteArray>> encoded;  // conversation id -> its text
};

PersistentStorageProvider::PersistentStorageProvider(QObject* parent)
    : PersistentStorageProvider(DataFolder::documents() + "/" + kFileName, parent) {}

PersistentStorageProvider::PersistentStorageProvider(QString path, QObject* parent)
    : StorageProvider(parent), _path(std::move(path)) {}

PersistentStorageProvider::Loaded PersistentStorageProvider::_read(QString path) {
    Loaded loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = file.errorString();
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    try {
        loaded.file = readConversationFile(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception& error) {
        return Loaded{QString::fromUtf8(error.what()), {}, {}};
    }
    loaded.messages.reserve(loaded.file.order.size());
    for (const QString& id : std::as_const(loaded.file.order))
        loaded.messages.insert(id, loaded.file.records.constFind(id)->messages);
    return loaded;
}

// Runs off the event loop: shares nothing with the store.
PersistentStorageProvider::Written PersistentStorageProvider::_write(QString path, Snapshot snapshot) {
    Written written;
    LocalOffsets offsets;
    for (auto& [index, record] : snapshot.toEncode) {
        snapshot.texts[index] = encodeText(record, record.messages, &offsets);
        written.encoded.emplace_back(record.id, snapshot.texts[index]);
    }
    QByteArray out = R"({"version":1,"conversations":[)";
    qsizetype size = out.size() + snapshot.starred.size() + snapshot.texts.size() + 16;
    for (const QByteArray& text : std::as_const(snapshot.texts))
        size += text.size();
    out.reserve(size);
    for (qsizetype i = 0; i < snapshot.texts.size(); ++i) {
        if (i)
            out += ',';
        out += snapshot.texts[i];
    }
    out += R"(],"starred":)";
    out += snapshot.starred;
    out += '}';
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        written.error = QStringLiteral("cannot create the folder of ") + path;
    else
        written.error = saveFileWhole(path, out);
    return written;
}

// A store may go away while a read or a write it started is still running off the loop.
void PersistentStorageProvider::_throwIfGone(const Lifeline::Watch& watch) {
    if (!watch.alive())
        throw std::runtime_error("the conversation store was closed");
}

QCoro::Task<> PersistentStorageProvider::_ensureLoaded() {
    const Lifeline::Watch watch = _lifeline.watch();
    if (_loaded)
        co_return;
    if (_loading) {
        co_await qCoro(this, &PersistentStorageProvider::loadFinished);
        _throwIfGone(watch);
        if (!_loadError.isEmpty())
            throw std::runtime_error(u8(_loadError));
        co_return;
    }
    _loading = true;
    Loaded loaded = co_await QtConcurrent::run(&PersistentStorageProvider::_read, _path);
    _throwIfGone(watch);
    _order = std::move(loaded.file.order);
    _records = std::move(loaded.file.records);
    _starred = std::move(loaded.file.starred);
    _messages = std::move(loaded.messages);
    _loadError = loaded.error;
    _keepAside = !_loadError.isEmpty();
    _loading = false;
    _loaded = true;
    emit loadFinished();
    if (!_loadError.isEmpty())
        throw std::runtime_error("cannot read " + u8(_path) + ": " + u8(_loadError));
}

QCoro::Task<> PersistentStorageProvider::_rewrite() {
    const Lifeline::Watch watch = _lifeline.watch();
    const quint64 wanted = _changes;
    while (_written < wanted) {
        if (_writing) {
            co_await qCoro(this, &PersistentStorageProvider::rewriteFinished);
            _throwIfGone(watch);
            continue;
        }
        _writing = true;
        const quint64 covers = _changes;
        QString error;
        if (_keepAside) {
            const QString aside =
                _path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz");
            if (QFile::exists(_path) && !QFile::rename(_path, aside))
                error = QStringLiteral("cannot keep the unreadable file aside as ") + aside;
            else
                _keepAside = false;
        }
        if (error.isEmpty()) {
            Written written =
                co_await QtConcurrent::run(&PersistentStorageProvider::_write, _path, _snapshot());
            _throwIfGone(watch);
            error = written.error;
            for (auto& [id, text] : written.encoded) {
                if (_encoding.contains(id))
                    _encoded.insert(id, std::move(text));
            }
            _encoding.clear();
        }
        _writing = false;
        if (error.isEmpty())
            _written = covers;
        emit rewriteFinished();
        if (!error.isEmpty()) {
            qCWarning(lcChat).noquote() << "cannot write" << _path + ":" << error;
            throw std::runtime_error("cannot write " + u8(_path) + ": " + u8(error));
        }
    }
}

PersistentStorageProvider::Snapshot PersistentStorageProvider::_snapshot() {
    Snapshot snapshot;
    snapshot.texts.reserve(_order.size());
    for (const QString& id : std::as_const(_order)) {
        const auto cached = _encoded.constFind(id);
        if (cached != _encoded.cend()) {
            snapshot.texts << *cached;
            continue;
        }
        Conversation record = _records.value(id);
        const auto held = _messages.constFind(id);
        if (held != _messages.cend())
            record.messages = *held;
        snapshot.toEncode.emplace_back(snapshot.texts.size(), std::move(record));
        snapshot.texts << QByteArray();
        _encoding.insert(id);
    }
    snapshot.starred = QByteArray::fromStdString(dumpLenient(toJsonArray(_starred)));
    return snapshot;
}

void PersistentStorageProvider::_changed(const QString& id) {
    _encoded.remove(id);
    _encoding.remove(id);
    ++_changes;
}

void PersistentStorageProvider::_putRecord(const Conversation& conversation) {
    if (!_records.contains(conversation.id))
        _order << conversation.id;
    _records.insert(conversation.id, conversation);
    _changed(conversation.id);
}

QList<Conversation> PersistentStorageProvider::_sorted(const QStringList& ids) const {
    QList<Conversation> out;
    out.reserve(ids.size());
    for (const QString& id : ids) {
        const auto it = _records.constFind(id);
        if (it != _records.cend())
            out << *it;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Conversation& a, const Conversation& b) { return a.updatedAt > b.updatedAt; });
    return out;
}

QCoro::Task<QList<Conversation>> PersistentStorageProvider::loadConversations() {
    co_await _ensureLoaded();
    co_return _sorted(_order);
}

QCoro::Task<QList<Conversation>> PersistentStorageProvider::loadStarredConversations() {
    co_await _ensureLoaded();
    QStringList ids;
    for (const QString& id : std::as_const(_order)) {
        if (_starred.contains(id))
            ids << id;
    }
    co_return _sorted(ids);
}

QCoro::Task<QList<Message>> PersistentStorageProvider::loadMessages(QString conversationId) {
    co_await _ensureLoaded();
    co_return _messages.value(conversationId);
}

QCoro::Task<> PersistentStorageProvider::saveMessage(QString conversationId, Message message) {
    co_await _ensureLoaded();
    QList<Message>& list = _messages[conversationId];
    const LocalTime at = message.timestamp;
    putMessage(list, std::move(message));
    const auto record = _records.constFind(conversationId);
    if (record != _records.cend())
        _putRecord(record->copyWith(list, std::nullopt, at));
    else
        _changed(conversationId);
    co_await _rewrite();
}

QCoro::Task<Conversation> PersistentStorageProvider::saveConversation(Conversation conversation) {
    co_await _ensureLoaded();
    if (!_messages.contains(conversation.id))
        _messages.insert(conversation.id, {});
    _putRecord(conversation);
    co_await _rewrite();
    co_return conversation;
}

QCoro::Task<> PersistentStorageProvider::deleteConversation(QString conversationId) {
    co_await _ensureLoaded();
    _order.removeOne(conversationId);
    _records.remove(conversationId);
    _messages.remove(conversationId);
    _starred.removeOne(conversationId);
    _changed(conversationId);
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::renameConversation(QString conversationId, QString title) {
    co_await _ensureLoaded();
    const auto record = _records.constFind(conversationId);
    if (record == _records.cend())
        co_return;
    _putRecord(record->copyWith(std::nullopt, title));
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::starConversation(QString conversationId) {
    co_await _ensureLoaded();
    if (!_starred.contains(conversationId))
        _starred << conversationId;
    ++_changes;
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::unstarConversation(QString conversationId) {
    co_await _ensureLoaded();
    _starred.removeOne(conversationId);
    ++_changes;
    co_await _rewrite();
}

}  // namespace pavlune
