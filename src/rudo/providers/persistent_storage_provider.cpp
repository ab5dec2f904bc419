/*
 * Keeps the conversations, their messages and the starred ids in memory and mirrors them in one
 * JSON file. Each public operation first awaits the single load; those that change something then
 * update the memory, raise a change counter and await a rewrite of the whole file. Reading and
 * writing run on worker threads, while the maps are touched only between suspensions of the
 * coroutines. Each conversation's encoded bytes are cached, so a rewrite encodes only what
 * changed.
 */
#include "rudo/providers/persistent_storage_provider.h"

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
#include "harness/core/save_file.h"
#include "harness/store/harness_store.h"
#include "rudo/core/conversation_codec.h"

namespace pavlune {

namespace codec = conversation_codec;

namespace {

QByteArray encodeText(const Conversation& record, const QList<Message>& messages) {
    return QByteArray::fromStdString(dumpLenient(codec::encodeConversation(record, messages)));
}

// Runs off the event loop: shares nothing with the store.
QString writeWhole(const QString& path, const QByteArray& bytes) {
    // The folder may not exist before the first write.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of ") + path;
    return saveFileWhole(path, bytes);
}

}  // namespace

struct PersistentStorageProvider::Loaded {
    QString error;  // the file exists but could not be read or decoded
    QStringList order;
    QHash<QString, Conversation> records;
    QHash<QString, QByteArray> encoded;
    QStringList starred;
};

PersistentStorageProvider::PersistentStorageProvider(QObject* parent)
    : PersistentStorageProvider(HarnessStore::documentsFolder() + "/" + kFileName, parent) {}

PersistentStorageProvider::PersistentStorageProvider(QString path, QObject* parent)
    : StorageProvider(parent), _path(std::move(path)) {}

PersistentStorageProvider::Loaded PersistentStorageProvider::_read(QString path) {
    Loaded loaded;
    QFile file(path);
    // No file yet is a normal first start: an empty store and no error.
    if (!file.exists())
        return loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = file.errorString();
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    try {
        const Json document = parseJson(bytes);
        if (!document.is_object())
            return loaded;
        const Json list = valueAt(document, "conversations");
        for (const Json& element : list.is_array() ? list : Json::array()) {
            if (!element.is_object())
                continue;
            Conversation record = codec::decodeConversation(element);
            // When an id occurs twice, the later record wins but keeps the first one's place in
            // the order.
            if (!loaded.records.contains(record.id))
                loaded.order << record.id;
            // Has to come before the next insert, which moves the record away.
            loaded.encoded.insert(record.id, encodeText(record, record.messages));
            loaded.records.insert(record.id, std::move(record));
        }
        const Json starred = valueAt(document, "starred");
        for (const Json& element : starred.is_array() ? starred : Json::array()) {
            const QString id = codec::textForm(element);
            if (!loaded.starred.contains(id))
                loaded.starred << id;
        }
    } catch (const std::exception& error) {
        // One failure discards everything read so far, so the store never holds half a file.
        return Loaded{QString::fromUtf8(error.what()), {}, {}, {}, {}};
    }
    return loaded;
}

// A store may go away while a read or a write it started is still running off the loop.
void PersistentStorageProvider::_throwIfGone(const std::shared_ptr<bool>& alive) {
    if (!*alive)
        throw std::runtime_error("the conversation store was closed");
}

QCoro::Task<> PersistentStorageProvider::_ensureLoaded() {
    // The coroutine's own copy of the flag outlives the store. After every co_await it has to be
    // checked before a member is touched.
    const auto alive = _alive;
    if (_loaded)
        co_return;
    // Another caller is already reading: wait for its result and share its error instead of
    // reading the file twice.
    if (_loading) {
        co_await qCoro(this, &PersistentStorageProvider::loadFinished);
        _throwIfGone(alive);
        if (!_loadError.isEmpty())
            throw std::runtime_error(u8(_loadError));
        co_return;
    }
    _loading = true;
    Loaded loaded = co_await QtConcurrent::run(&PersistentStorageProvider::_read, _path);
    _throwIfGone(alive);
    _order = std::move(loaded.order);
    _records = std::move(loaded.records);
    _encoded = std::move(loaded.encoded);
    _starred = std::move(loaded.starred);
    for (const QString& id : std::as_const(_order))
        _messages.insert(id, _records.value(id).messages);
    _loadError = loaded.error;
    // An unreadable file still counts as loaded. The callers of this load get the error, later
    // ones work on an empty store, and the first write moves the old file aside before putting a
    // new one in its place.
    _keepAside = !_loadError.isEmpty();
    // The state is complete before the signal, since the waiting callers go on from it.
    _loading = false;
    _loaded = true;
    emit loadFinished();
    if (!_loadError.isEmpty())
        throw std::runtime_error("cannot read " + u8(_path) + ": " + u8(_loadError));
}

// Returns once the file covers the changes made up to this call, with one write at a time. If
// change 5 is being written while 6 and 7 arrive, both callers wait; the first to go on writes a
// document covering 7, and the other then finds `_written` at 7 and returns without writing.
QCoro::Task<> PersistentStorageProvider::_rewrite() {
    const auto alive = _alive;
    const quint64 wanted = _changes;
    while (_written < wanted) {
        if (_writing) {
            // The loop checks again after the wait: the finished write may have begun before this
            // caller's change, or may have failed, in which case this caller tries itself.
            co_await qCoro(this, &PersistentStorageProvider::rewriteFinished);
            _throwIfGone(alive);
            continue;
        }
        _writing = true;
        // Taken with no suspension before _document() builds the bytes, so it matches their
        // content. Changes that arrive during the write stay uncovered.
        const quint64 covers = _changes;
        QString error;
        if (_keepAside) {
            const QString aside =
                _path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz");
            // If the rename fails, nothing is written and `_keepAside` stays set, so the next
            // write tries the rename again.
            if (QFile::exists(_path) && !QFile::rename(_path, aside))
                error = QStringLiteral("cannot keep the unreadable file aside as ") + aside;
            else
                _keepAside = false;
        }
        // The document is built here on the calling thread; the worker receives only the finished
        // bytes and the path.
        if (error.isEmpty())
            error = co_await QtConcurrent::run(writeWhole, _path, _document());
        _throwIfGone(alive);
        _writing = false;
        if (error.isEmpty())
            _written = covers;
        // Sent on failure too and before the throw, or the waiting callers would never go on.
        emit rewriteFinished();
        if (!error.isEmpty())
            throw std::runtime_error("cannot write " + u8(_path) + ": " + u8(error));
    }
}

QByteArray PersistentStorageProvider::_document() {
    QByteArray out = R"({"version":1,"conversations":[)";
    bool first = true;
    for (const QString& id : std::as_const(_order)) {
        auto cached = _encoded.find(id);
        if (cached == _encoded.end()) {
            // `_order` and `_records` hold the same ids, so this lookup finds a record and does
            // not insert an empty one.
            const Conversation& record = _records[id];
            const auto held = _messages.constFind(id);
            // The list in `_messages` takes precedence over the one inside the record.
            cached =
                _encoded.insert(id, encodeText(record, held != _messages.cend() ? *held : record.messages));
        }
        if (!first)
            out += ',';
        out += *cached;
        first = false;
    }
    out += R"(],"starred":)";
    out += QByteArray::fromStdString(dumpLenient(toJsonArray(_starred)));
    out += '}';
    return out;
}

// Call it after changing a conversation or its messages: a cached encoding left in place would put
// the old state into the file.
void PersistentStorageProvider::_changed(const QString& id) {
    _encoded.remove(id);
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
    // Newest first; being stable, the sort leaves records with equal times in the order of `ids`.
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
    // Walking `_order` leaves out starred ids that have no conversation and keeps the file's order
    // for ties.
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
    const auto same =
        std::find_if(list.begin(), list.end(), [&](const Message& held) { return held.id == message.id; });
    // Read before the message is moved into the list. It becomes the conversation's update time
    // below.
    const LocalTime at = message.timestamp;
    if (same != list.end())
        *same = std::move(message);
    else
        list << std::move(message);
    // Messages for an unknown conversation are held in memory only; they reach the file once
    // saveConversation adds the record.
    const auto record = _records.constFind(conversationId);
    if (record != _records.cend())
        _putRecord(record->copyWith(list, std::nullopt, at));
    else
        _changed(conversationId);
    co_await _rewrite();
}

QCoro::Task<Conversation> PersistentStorageProvider::saveConversation(Conversation conversation) {
    co_await _ensureLoaded();
    // Messages already held under this id are kept.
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
    // The update time stays as it was, so renaming does not move the conversation in the sorted
    // lists.
    _putRecord(record->copyWith(std::nullopt, title));
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::starConversation(QString conversationId) {
    co_await _ensureLoaded();
    if (!_starred.contains(conversationId))
        _starred << conversationId;
    // The starred list lies outside the cached encodings, so only the counter rises and no
    // conversation is encoded again.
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
