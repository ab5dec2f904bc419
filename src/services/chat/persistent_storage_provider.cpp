/*
 * Keeps conversations in memory and in one JSON file, which is read and written off the event
 * loop. A load finds the span of each conversation, decodes a first page early and the rest
 * afterwards; messages stay on disk until they are asked for or changed. A change waits for its
 * turn, edits the records, then waits for a rewrite that copies unchanged spans from the open file
 * and encodes the rest. A conversation's messages are thus found either in _messages or through
 * its span in _file. Worker functions take what they need as arguments and hand back results,
 * which the event loop puts into the members.
 */
#include "services/chat/persistent_storage_provider.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/save_file.h"
#include "harness/core/signal_wait.h"
#include "harness/store/data_folder.h"
#include "services/chat/conversation_codec.h"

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

namespace {

// Which file a descriptor reads, and whether it was written since.
struct FileStamp {
    // Device and inode tell which file it is; size and modification time tell whether it was
    // written.
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Asks the descriptor, not the path, so the stamp belongs to the opened file even when the path
// names another one by now.
std::optional<FileStamp> stampOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    // The time is put into one number: 2 s and 5 ns give 2000000005.
    return FileStamp{qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

// The file the spans are in, kept open: a file that another program puts in its place moves none
// of its texts. Closed when the last reader lets go; read from any thread.
struct PersistentStorageProvider::OpenFile {
    int fd = -1;
    FileStamp stamp;  // as opened

    OpenFile(int descriptor, FileStamp opened) : fd(descriptor), stamp(opened) {}
    // Not copyable, since the destructor closes the descriptor and a copy would close it a second
    // time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }

    // A descriptor of its own for the open `file`; none when it cannot be had.
    static SharedFile of(const QFile& file) {
        // The QFile closes its own handle when it goes; this duplicate outlives it. Both share one
        // file position, which does not matter here because read() passes its own offsets.
        const int descriptor = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0)
            return nullptr;
        const std::optional<FileStamp> opened = stampOfOpen(descriptor);
        if (!opened) {
            ::close(descriptor);
            return nullptr;
        }
        return std::make_shared<const OpenFile>(descriptor, *opened);
    }

    // Whether it still holds what it held when opened: a write in place moves texts.
    bool unchanged() const { return stampOfOpen(fd) == std::optional(stamp); }

    // Gives all `length` bytes or nothing. pread leaves the file position alone, so several
    // threads can read through one descriptor.
    std::optional<QByteArray> read(qint64 offset, qint64 length) const {
        QByteArray bytes(length, Qt::Uninitialized);
        qint64 done = 0;
        // A read may return less than asked: if 100 bytes are wanted and 60 come, the next round
        // asks for 40 at offset + 60. An interrupted call is repeated; the end of the file or an
        // error gives none.
        while (done < length) {
            const ssize_t got = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return std::nullopt;
            done += got;
        }
        return bytes;
    }
};

struct PersistentStorageProvider::Scanned {
    QString error;  // the file exists but could not be read or decoded
    SharedFile file;
    // The plain form: the text, where each conversation lies, and the first page decoded.
    QByteArray bytes;
    // Offsets into `bytes`, and equally into `file`, from which `bytes` was read.
    std::vector<ConversationSpan> spans;
    // As long as `spans`; an entry stays empty when its conversation is not on the first page.
    QList<std::optional<Conversation>> known;  // per span, with its last message only
    QStringList starred;
    // Any other form, read whole.
    bool whole = false;
    ConversationFile records;
};

// Either an error or one record for each span, at the same index.
struct PersistentStorageProvider::Decoded {
    QString error;
    QList<Conversation> records;  // per span, with its last message only
};

struct PersistentStorageProvider::SpanRead {
    QString error;
    QList<Message> messages;
};

// What one rewrite writes, taken on the event loop: each conversation's text is copied from the
// file or, where it changed, encoded off the loop.
struct PersistentStorageProvider::Snapshot {
    // Has one source: `copy` when it is set, otherwise `record`.
    struct Piece {
        QString id;
        std::optional<ConversationSpan> copy;
        Conversation record;  // with every message, when it is encoded
    };
    SharedFile file;  // where the copied texts are
    QList<Piece> pieces;
    QByteArray starred;
};

struct PersistentStorageProvider::Written {
    QString error;
    SharedFile file;
    // Left empty when the write failed or the new file could not be recognised; the store then
    // keeps the texts it holds in memory.
    QList<std::pair<QString, ConversationSpan>> spans;  // conversation id -> its text in the new file
};

namespace {

const QString kChangedElsewhere = QStringLiteral("the file was changed by another program since it was read");

// A view only: the bytes have to outlive it, and the span has to lie inside them.
std::string_view textOf(const QByteArray& bytes, ConversationSpan span) {
    return {bytes.constData() + span.offset, size_t(span.length)};
}

// The last message alone: what the lists show of a conversation.
Conversation withLastMessage(Conversation record) {
    if (record.messages.size() > 1)
        record.messages = {record.messages.last()};
    return record;
}

// Strict, so conversations of equal time keep their order in a stable sort.
bool newerFirst(const Conversation& a, const Conversation& b) {
    return a.updatedAt > b.updatedAt;
}

// The span indices of the conversations the first page shows: of the records that stay (the last
// of each id), the newest, and the newest starred ones, by the keys before their messages.
QList<qsizetype> firstPageSpans(const QByteArray& bytes, const std::vector<ConversationSpan>& spans,
                                const QStringList& starred, LocalOffsets* offsets) {
    QList<ConversationHeader> headers;
    headers.reserve(qsizetype(spans.size()));
    QHash<QString, qsizetype> last;
    for (const ConversationSpan span : spans) {
        headers << readConversationHeader(textOf(bytes, span), offsets);
        // A later record of the same id overwrites the index: for the ids a, b, a the hash ends as
        // a -> 2, b -> 1, and the loop below drops index 0.
        last.insert(headers.last().id, headers.size() - 1);
    }
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (last.value(headers[i].id) == i)
            kept << i;
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](qsizetype a, qsizetype b) { return headers[a].updatedAt > headers[b].updatedAt; });
    const QSet<QString> starredIds(starred.cbegin(), starred.cend());
    QList<qsizetype> page;
    int starredTaken = 0;
    // Walks from newest to oldest. Were kFirstPage 2 and the order A, B, C, D, E with C, D and E
    // starred, A and B would come in as newest, C and D as starred, and the loop would stop at D.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const bool isStarred = starredIds.contains(headers[kept[i]].id);
        if (i < PersistentStorageProvider::kFirstPage || (isStarred && starredTaken < PersistentStorageProvider::kFirstPage))
            page << kept[i];
        // Starred conversations among the newest count too, since they already fill places of the
        // starred list.
        starredTaken += isStarred;
        if (i >= PersistentStorageProvider::kFirstPage && starredTaken >= PersistentStorageProvider::kFirstPage)
            break;
    }
    return page;
}

}  // namespace

PersistentStorageProvider::PersistentStorageProvider(QObject* parent)
    : PersistentStorageProvider(DataFolder::documents() + "/" + kFileName, parent) {}

PersistentStorageProvider::PersistentStorageProvider(QString path, QObject* parent)
    : StorageProvider(parent), _path(std::move(path)) {}

// Runs off the event loop: shares nothing with the store.
PersistentStorageProvider::Scanned PersistentStorageProvider::_scan(QString path) {
    Scanned scanned;
    QFile file(path);
    // A missing file is no error: the result stays empty and loads as an empty store.
    if (!file.exists())
        return scanned;
    if (!file.open(QIODevice::ReadOnly)) {
        scanned.error = file.errorString();
        return scanned;
    }
    // The stamp is taken before the bytes are read, so a write in place during the read makes
    // unchanged() fail later.
    scanned.file = OpenFile::of(file);
    if (!scanned.file) {
        scanned.error = QString::fromLocal8Bit(std::strerror(errno));
        return scanned;
    }
    scanned.bytes = file.readAll();
    // readAll itself reports no failure; without this test a broken read would pass for a shorter
    // file.
    if (file.error() != QFileDevice::NoError) {
        scanned.error = file.errorString();
        return scanned;
    }
    const std::string_view text(scanned.bytes.constData(), size_t(scanned.bytes.size()));
    try {
        std::optional<ConversationFileLayout> layout = scanConversationFile(text);
        if (!layout) {
            scanned.whole = true;
            scanned.records = readConversationFile(text);
            // The whole form keeps no spans, so nothing will point into the text any more.
            scanned.bytes.clear();
            return scanned;
        }
        scanned.spans = std::move(layout->spans);
        scanned.starred = std::move(layout->starred);
        LocalOffsets offsets;
        // Sized to the spans first, so that each index means the same conversation in both lists.
        scanned.known.resize(qsizetype(scanned.spans.size()));
        for (const qsizetype i : firstPageSpans(scanned.bytes, scanned.spans, scanned.starred, &offsets))
            scanned.known[i] = readConversationElement(textOf(scanned.bytes, scanned.spans[size_t(i)]), true, &offsets);
    } catch (const std::exception& error) {
        // A fresh result, so that no half-filled field travels with the error.
        Scanned failed;
        failed.error = QString::fromUtf8(error.what());
        return failed;
    }
    return scanned;
}

// Runs off the event loop, the spans shared out over the thread pool.
PersistentStorageProvider::Decoded PersistentStorageProvider::_decodeRest(
    QByteArray bytes, std::vector<ConversationSpan> spans, QList<std::optional<Conversation>> known) {
    // Each task notes its failure in its own range, so the tasks need no lock for it.
    struct Range {
        size_t begin;
        size_t end;
        std::string error;
    };
    // With 600 spans the ranges are 0 to 256, 256 to 512 and 512 to 600.
    constexpr size_t kPerTask = 256;
    std::vector<Range> ranges;
    for (size_t begin = 0; begin < spans.size(); begin += kPerTask)
        ranges.push_back({begin, std::min(spans.size(), begin + kPerTask), {}});
    Decoded decoded;
    decoded.records.resize(qsizetype(spans.size()));
    // Taken before the threads start: a shared list's element access would copy it, on each thread.
    Conversation* const records = decoded.records.data();
    std::optional<Conversation>* const decodedEarly = known.data();
    // Blocks this worker until every range is done. A task touches only the indices of its own
    // range, so the shared arrays need no lock either.
    QtConcurrent::blockingMap(ranges, [&](Range& range) {
        // One for each task, so that no thread changes what another one uses.
        LocalOffsets offsets;
        try {
            for (size_t i = range.begin; i < range.end; ++i) {
                std::optional<Conversation>& early = decodedEarly[i];
                // What the first page already decoded is moved over instead of being decoded
                // again.
                records[i] = early ? std::move(*early) : readConversationElement(textOf(bytes, spans[i]), true, &offsets);
            }
        } catch (const std::exception& error) {
            range.error = error.what();
        }
    });
    // The first failed range in the file's order is reported, whichever task failed first. One bad
    // conversation fails the whole load.
    for (const Range& range : ranges) {
        if (!range.error.empty())
            return Decoded{QString::fromStdString(range.error), {}};
    }
    return decoded;
}

// Runs off the event loop: shares nothing with the store.
PersistentStorageProvider::SpanRead PersistentStorageProvider::_readSpan(SharedFile file, ConversationSpan span) {
    SpanRead read;
    const std::optional<QByteArray> text = file->unchanged() ? file->read(span.offset, span.length) : std::nullopt;
    if (!text) {
        read.error = kChangedElsewhere;
        return read;
    }
    try {
        LocalOffsets offsets;
        // The bytes read begin at the span itself, so the view starts at 0 and not at span.offset.
        read.messages = readConversationElement(textOf(*text, {0, text->size()}), false, &offsets).messages;
    } catch (const std::exception& error) {
        read.error = QString::fromUtf8(error.what());
    }
    return read;
}

// Runs off the event loop: shares nothing with the store.
PersistentStorageProvider::Written PersistentStorageProvider::_write(QString path, Snapshot snapshot) {
    Written written;
    QByteArray old;
    // When every piece is encoded from memory the old file is not needed, so a change in it does
    // not stop the write.
    const bool copies = std::any_of(snapshot.pieces.cbegin(), snapshot.pieces.cend(),
                                    [](const Snapshot::Piece& piece) { return piece.copy.has_value(); });
    if (copies) {
        // Texts copied by place from a file changed in place would be garbage.
        std::optional<QByteArray> bytes;
        if (snapshot.file && snapshot.file->unchanged())
            bytes = snapshot.file->read(0, snapshot.file->stamp.size);
        if (!bytes)
            return Written{kChangedElsewhere, nullptr, {}};
        old = std::move(*bytes);
    }
    LocalOffsets offsets;
    QByteArray out = R"({"version":1,"conversations":[)";
    // The fixed JSON parts take 43 bytes, within the 64 added. Newly encoded conversations can
    // still make the buffer grow.
    out.reserve(old.size() + snapshot.starred.size() + 64);
    written.spans.reserve(snapshot.pieces.size());
    for (qsizetype i = 0; i < snapshot.pieces.size(); ++i) {
        if (i)
            out += ',';
        // Taken after the comma, so that the span covers the object alone. The opening text is 30
        // bytes: a first conversation of 100 bytes gets offset 30, and the next one starts at 131.
        const qsizetype start = out.size();
        Snapshot::Piece& piece = snapshot.pieces[i];
        // An unchanged conversation is copied byte for byte, without being decoded.
        if (piece.copy)
            out.append(old.constData() + piece.copy->offset, piece.copy->length);
        else
            out += encodeText(piece.record, piece.record.messages, &offsets);
        written.spans.emplace_back(piece.id, ConversationSpan{start, out.size() - start});
    }
    // The old text has been copied by now; it is let go before the save so that two whole texts
    // are not held longer than needed.
    old.clear();
    out += R"(],"starred":)";
    out += snapshot.starred;
    out += '}';
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        written.error = QStringLiteral("cannot create the folder of ") + path;
    else
        written.error = saveFileWhole(path, out);
    if (written.error.isEmpty()) {
        // The new spans need a descriptor of the new file; the one held so far still reads the old
        // file.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            written.file = OpenFile::of(file);
        // The texts stay in memory when the file cannot be recognised again.
        if (!written.file || written.file->stamp.size != out.size())
            written.spans.clear();
    }
    return written;
}

// A store may go away while a read or a write it started is still running off the loop.
void PersistentStorageProvider::_throwIfGone(const Lifeline::Watch& watch) {
    if (!watch.alive())
        throw std::runtime_error("the conversation store was closed");
}

void PersistentStorageProvider::preload() {
    if (!_loaded && !_loading)
        _load();
}

QCoro::Task<> PersistentStorageProvider::_load() {
    const Lifeline::Watch watch = _lifeline.watch();
    // Set before the first suspension, so that a second preload() does not start another read.
    _loading = true;
    Scanned scanned = co_await QtConcurrent::run(&PersistentStorageProvider::_scan, _path);
    if (!watch.alive())
        co_return;
    if (!scanned.error.isEmpty()) {
        _finishLoad(scanned.error);
        co_return;
    }
    _file = std::move(scanned.file);
    if (scanned.whole) {
        _order = std::move(scanned.records.order);
        _starred = std::move(scanned.records.starred);
        for (auto it = scanned.records.records.begin(); it != scanned.records.records.end(); ++it) {
            // Messages are taken before the next line moves the record. This form leaves no spans,
            // so everything stays in memory until the next rewrite encodes it in the plain form.
            _messages.insert(it.key(), it->messages);
            _records.insert(it.key(), withLastMessage(std::move(*it)));
        }
        _finishLoad({});
        co_return;
    }
    // Needed before the first page is announced: loadNewestConversations filters that page by it.
    _starred = std::move(scanned.starred);
    QHash<QString, qsizetype> pageIndex;  // a later record of an id replaces the earlier one
    for (const std::optional<Conversation>& known : std::as_const(scanned.known)) {
        if (!known)
            continue;
        const auto at = pageIndex.constFind(known->id);
        if (at != pageIndex.cend()) {
            _page[*at] = *known;
        } else {
            pageIndex.insert(known->id, _page.size());
            _page << *known;
        }
    }
    std::stable_sort(_page.begin(), _page.end(), newerFirst);
    // Set before the signal, so that whoever it wakes already finds the page usable.
    _pageRead = true;
    emit firstPageRead();

    // A copy, because the worker takes the original and the places are needed again for _spans.
    const std::vector<ConversationSpan> spans = scanned.spans;
    Decoded rest = co_await QtConcurrent::run(&PersistentStorageProvider::_decodeRest, std::move(scanned.bytes),
                                              std::move(scanned.spans), std::move(scanned.known));
    if (!watch.alive())
        co_return;
    // The page serves only while the rest is being read; from here on the full records answer.
    _page.clear();
    if (!rest.error.isEmpty()) {
        _starred.clear();
        _finishLoad(rest.error);
        co_return;
    }
    for (qsizetype i = 0; i < rest.records.size(); ++i) {
        Conversation& record = rest.records[i];
        // A repeated id keeps its first place in _order while its span and record come from the
        // last occurrence: a, b, a gives the order a, b with a's text from the third.
        if (!_records.contains(record.id))
            _order << record.id;
        _spans.insert(record.id, spans[size_t(i)]);
        _records.insert(record.id, std::move(record));
    }
    _finishLoad({});
}

// Ends a load in either way. After a failure the store is empty but usable, and its waiters are
// still woken.
void PersistentStorageProvider::_finishLoad(QString error) {
    if (!error.isEmpty()) {
        _order.clear();
        _records.clear();
        _messages.clear();
        _spans.clear();
        _starred.clear();
    }
    _loadError = std::move(error);
    // Makes the next rewrite rename the unreadable file instead of writing over it.
    _keepAside = !_loadError.isEmpty();
    _loading = false;
    _loaded = true;
    // A failed scan or the whole form never announced a page, and callers waiting for
    // firstPageRead would otherwise wait on.
    if (!_pageRead) {
        _pageRead = true;
        emit firstPageRead();
    }
    emit loadFinished();
}

QCoro::Task<> PersistentStorageProvider::_ensureLoaded() {
    const Lifeline::Watch watch = _lifeline.watch();
    bool waited = false;
    if (!_loaded) {
        preload();
        if (!_loaded) {
            co_await signalWithin(this, &PersistentStorageProvider::loadFinished);
            _throwIfGone(watch);
            waited = true;
        }
    }
    // Every caller that waited for the read hears its failure, and the first one after a preload.
    if (!_loadError.isEmpty() && (waited || !_errorTold)) {
        // Later calls no longer throw for this and work with the empty store.
        _errorTold = true;
        throw std::runtime_error("cannot read " + u8(_path) + ": " + u8(_loadError));
    }
}

QCoro::Task<QList<Message>> PersistentStorageProvider::_messagesOf(QString id) {
    const Lifeline::Watch watch = _lifeline.watch();
    // Messages in memory come first: they may hold changes that are not in the file yet.
    const auto held = _messages.constFind(id);
    if (held != _messages.cend())
        co_return *held;
    const auto span = _spans.constFind(id);
    // Neither held nor in the file: an unknown conversation has no messages.
    if (span == _spans.cend())
        co_return QList<Message>{};
    // The span and the file it is in are taken together: a rewrite meanwhile moves neither.
    const SpanRead read = co_await QtConcurrent::run(&PersistentStorageProvider::_readSpan, _file, *span);
    _throwIfGone(watch);
    if (!read.error.isEmpty())
        throw std::runtime_error("cannot read " + u8(_path) + ": " + u8(read.error));
    // Not kept in _messages, so merely reading a conversation does not fill the memory.
    co_return read.messages;
}

// Has to run before a conversation is changed. _changed drops its span, and a snapshot would then
// find no messages in _messages and write the conversation without them.
QCoro::Task<> PersistentStorageProvider::_hold(QString id) {
    if (_messages.contains(id) || !_spans.contains(id))
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    QList<Message> messages = co_await _messagesOf(id);
    _throwIfGone(watch);
    // Another change may have held them (and changed them) meanwhile, or deleted the conversation.
    if (!_messages.contains(id) && _records.contains(id))
        _messages.insert(id, std::move(messages));
}

QCoro::Task<> PersistentStorageProvider::_rewrite() {
    const Lifeline::Watch watch = _lifeline.watch();
    const quint64 wanted = _changes;
    // _changes counts changes and _written tells up to which one the file is current, so one write
    // can serve several callers. If changes 5, 6 and 7 arrive while a write covering 4 runs, the
    // first caller to wake writes with `covers` at 7 and all three are done.
    while (_written < wanted) {
        if (_writing) {
            co_await signalWithin(this, &PersistentStorageProvider::rewriteFinished);
            _throwIfGone(watch);
            continue;
        }
        // No suspension lies between the test above and this line, so only one write runs at a
        // time.
        _writing = true;
        // Read with no suspension before the snapshot is taken, so the number fits the snapshot
        // exactly.
        const quint64 covers = _changes;
        QString error;
        // A failed rename counts as a failed write: the unreadable file stays in place and the
        // flag stays set for the next attempt.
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
            if (!error.isEmpty())
                written.spans.clear();  // the old file stays, and its places
            // File and spans change together. Without new spans the old descriptor is kept,
            // because the remaining spans are places in that file.
            if (!written.spans.isEmpty())
                _file = std::move(written.file);
            for (auto& [id, span] : written.spans) {
                // What changed meanwhile stays in memory for the next write.
                if (_writingIds.contains(id)) {
                    // Untouched since the snapshot, so its text is in the new file and the copy in
                    // memory can go.
                    _spans.insert(id, span);
                    _messages.remove(id);
                }
            }
            _writingIds.clear();
        }
        _writing = false;
        // Not _changes, which may have grown during the write; those later changes still need one
        // of their own.
        if (error.isEmpty())
            _written = covers;
        // Sent on failure too and before the throw, so that waiting callers wake. Each then goes
        // round its loop, tries the write itself and hears its own failure.
        emit rewriteFinished();
        if (!error.isEmpty()) {
            qCWarning(lcChat).noquote() << "cannot write" << _path + ":" << error;
            throw std::runtime_error("cannot write " + u8(_path) + ": " + u8(error));
        }
    }
}

// Runs on the event loop without suspending, so it sees no half-made change. The members it copies
// are then free to change while the worker writes.
PersistentStorageProvider::Snapshot PersistentStorageProvider::_snapshot() {
    Snapshot snapshot;
    snapshot.file = _file;
    snapshot.pieces.reserve(_order.size());
    for (const QString& id : std::as_const(_order)) {
        const auto span = _spans.constFind(id);
        // A span means that the text in the file is still current.
        if (span != _spans.cend()) {
            snapshot.pieces << Snapshot::Piece{id, *span, {}};
        } else {
            Conversation record = _records.value(id);
            // The record holds the last message at most; the full list is in _messages.
            record.messages = _messages.value(id);
            snapshot.pieces << Snapshot::Piece{id, std::nullopt, std::move(record)};
        }
        // _changed takes an id out again, so the ids left after the write are those whose written
        // text is still current.
        _writingIds.insert(id);
    }
    snapshot.starred = QByteArray::fromStdString(dumpLenient(toJsonArray(_starred)));
    return snapshot;
}

// Ends a change's turn when the change's scope ends, also by an exception: the next change goes on.
struct PersistentStorageProvider::TurnEnd {
    std::shared_ptr<QPromise<void>> turn;
    explicit TurnEnd(std::shared_ptr<QPromise<void>> ending) : turn(std::move(ending)) {}
    TurnEnd(const TurnEnd&) = delete;
    TurnEnd& operator=(const TurnEnd&) = delete;
    // Resolves the future that the next change is waiting for.
    ~TurnEnd() { turn->finish(); }
};

// Joins the queue of changes: the caller gets the future of the change before it and leaves its
// own as the last. Nothing suspends here, so turns follow the order of the calls: with A, B and C,
// B waits for A and C waits for B.
PersistentStorageProvider::TurnEnd PersistentStorageProvider::_takeTurn(QFuture<void>* previous) {
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    *previous = std::exchange(_lastTurn, turn->future());
    return TurnEnd(std::move(turn));
}

// Waits for the change before and then for the load, so that an edit finds complete records. A
// failed load is thrown from here, before anything is edited.
QCoro::Task<> PersistentStorageProvider::_turn(QFuture<void> previous) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (!previous.isFinished()) {
        co_await previous;
        _throwIfGone(watch);
    }
    co_await _ensureLoaded();
}

// Marks a conversation as different from the file. Dropping the span makes the next snapshot
// encode it from memory; dropping the id from _writingIds keeps a write already running from
// bringing the old text's span back and discarding the newer messages.
void PersistentStorageProvider::_changed(const QString& id) {
    _spans.remove(id);
    _writingIds.remove(id);
    ++_changes;
}

void PersistentStorageProvider::_putRecord(const Conversation& conversation) {
    // A known conversation keeps its place in the file; only a new one goes to the end.
    if (!_records.contains(conversation.id))
        _order << conversation.id;
    _records.insert(conversation.id, withLastMessage(conversation));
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
    std::stable_sort(out.begin(), out.end(), newerFirst);
    return out;
}

// Keeps the order of `sorted`, so the starred list comes newest first and not in the order of
// starring. Starred ids without a record are left out.
QList<Conversation> PersistentStorageProvider::_starredOf(const QList<Conversation>& sorted) const {
    const QSet<QString> starred(_starred.cbegin(), _starred.cend());
    QList<Conversation> out;
    for (const Conversation& record : sorted) {
        if (starred.contains(record.id))
            out << record;
    }
    return out;
}

QCoro::Task<QList<Conversation>> PersistentStorageProvider::loadConversations() {
    co_await _ensureLoaded();
    co_return _sorted(_order);
}

QCoro::Task<QList<Conversation>> PersistentStorageProvider::loadStarredConversations() {
    co_await _ensureLoaded();
    co_return _starredOf(_sorted(_order));
}

QCoro::Task<ConversationPage> PersistentStorageProvider::loadNewestConversations(int count) {
    const Lifeline::Watch watch = _lifeline.watch();
    preload();
    if (!_pageRead) {
        co_await signalWithin(this, &PersistentStorageProvider::firstPageRead);
        _throwIfGone(watch);
    }
    ConversationPage page;
    // The early page can answer only while the rest is being read and only up to its own size; a
    // larger count has to wait for all records. After a failed load _loaded is set, so the call
    // goes on to _ensureLoaded, which can throw the error.
    if (!_loaded && count <= kFirstPage) {
        // first() must not be asked for more than the list holds.
        page.conversations = _page.first(std::min<qsizetype>(count, _page.size()));
        page.starred = _starredOf(_page);
        page.starred = page.starred.first(std::min<qsizetype>(count, page.starred.size()));
        co_return page;
    }
    co_await _ensureLoaded();
    const QList<Conversation> sorted = _sorted(_order);
    page.conversations = sorted.first(std::min<qsizetype>(count, sorted.size()));
    page.starred = _starredOf(sorted);
    page.starred = page.starred.first(std::min<qsizetype>(count, page.starred.size()));
    co_return page;
}

QCoro::Task<QList<Message>> PersistentStorageProvider::loadMessages(QString conversationId) {
    co_await _ensureLoaded();
    co_return co_await _messagesOf(conversationId);
}

QCoro::Task<> PersistentStorageProvider::saveMessage(QString conversationId, Message message) {
    {
        QFuture<void> previous;
        // Lives only to the end of this block. The turn is over before the rewrite is awaited, so
        // the next change can be made meanwhile and share a write.
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        co_await _hold(conversationId);
        QList<Message>& list = _messages[conversationId];
        // Read before the message is moved into the list.
        const LocalTime at = message.timestamp;
        putMessage(list, std::move(message));
        // Without a record the message is held in _messages alone. Snapshots follow _order, so it
        // reaches the file once saveConversation has added the conversation.
        const auto record = _records.constFind(conversationId);
        if (record != _records.cend())
            _putRecord(record->copyWith(list, std::nullopt, at));
        else
            _changed(conversationId);
    }
    co_await _rewrite();
}

QCoro::Task<Conversation> PersistentStorageProvider::saveConversation(Conversation conversation) {
    {
        QFuture<void> previous;
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        co_await _hold(conversation.id);
        // The stored messages stay as they are, and a new conversation begins with an empty list;
        // the argument's own messages are not put into it. saveMessage is what adds them.
        if (!_messages.contains(conversation.id))
            _messages.insert(conversation.id, {});
        _putRecord(conversation);
    }
    co_await _rewrite();
    co_return conversation;
}

QCoro::Task<> PersistentStorageProvider::deleteConversation(QString conversationId) {
    {
        QFuture<void> previous;
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        _order.removeOne(conversationId);
        _records.remove(conversationId);
        _messages.remove(conversationId);
        _starred.removeOne(conversationId);
        // Called although the conversation is gone, so that a write already running does not put
        // its span back.
        _changed(conversationId);
    }
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::renameConversation(QString conversationId, QString title) {
    {
        QFuture<void> previous;
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        // An unknown id changes nothing and causes no write; the turn still ends as the block is
        // left.
        if (!_records.contains(conversationId))
            co_return;
        co_await _hold(conversationId);
        // Looked up after the wait, as an iterator does not outlive a change to the hash.
        const auto record = _records.constFind(conversationId);
        if (record == _records.cend())
            co_return;
        _putRecord(record->copyWith(std::nullopt, title));
    }
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::starConversation(QString conversationId) {
    {
        QFuture<void> previous;
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        if (!_starred.contains(conversationId))
            _starred << conversationId;
        // Only the counter moves: the conversation's own text is the same, so its span stays valid
        // and is copied. The starred list is written anew each time.
        ++_changes;
    }
    co_await _rewrite();
}

QCoro::Task<> PersistentStorageProvider::unstarConversation(QString conversationId) {
    {
        QFuture<void> previous;
        const TurnEnd turn = _takeTurn(&previous);
        co_await _turn(previous);
        _starred.removeOne(conversationId);
        // Goes up even when the id was not starred, so a rewrite follows in either case.
        ++_changes;
    }
    co_await _rewrite();
}

}  // namespace pavlune
