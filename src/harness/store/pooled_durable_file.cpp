#include "harness/store/pooled_durable_file.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/store/file_watch.h"
#include "harness/store/harness_store.h"
#include "harness/store/joined_records.h"
#include "harness/store/record_collection.h"

namespace pavlune {

namespace {

struct Written {
    QString error;
    FileIdentity identity;
};

// Runs on the pool over copies and the store's folder, which outlives every write: answers the
// error text, empty on success, and the identity of the file written.
Written writeJoined(const ConfinedFolder* folder, QString root, QString name, PooledDurableFile::Texts texts,
                    PooledDurableFile::Shape shape) {
    try {
        if (shape == PooledDurableFile::Shape::document) {
            const std::string text = texts.empty() ? std::string("{}") : *texts[0];
            return {{}, DurableFile::replace(*folder, root, name, text)};
        }
        size_t size = 2;
        for (const auto& text : texts)
            size += text->size() + 1;
        std::string joined;
        joined.reserve(size);
        appendJoinedRecords(joined, texts);
        return {{}, DurableFile::replace(*folder, root, name, joined)};
    } catch (...) {
        const QString error = currentErrorText();
        return {error.isEmpty() ? QStringLiteral("写入失败") : error, {}};
    }
}

}  // namespace

PooledDurableFile::PooledDurableFile(const HarnessStore& store, QString name, Shape shape)
    : _store(store), _name(std::move(name)), _shape(shape), _fence(store, _name, [this] { _settleForReplacement(); }) {}

PooledDurableFile::~PooledDurableFile() {
    // The pool's job writes into the store's folder: it ends before this writer, whose owner may take
    // the store with it. A write still queued there runs at once on this thread.
    if (_writing)
        _running.waitForFinished();
    if (_asked > _started && _asked > _voidThrough) {
        const Written written = writeJoined(&_store.folder(), _store.root(), _name, _latest, _shape);
        if (!written.error.isEmpty())
            qCWarning(lcStore).noquote() << _name + QStringLiteral(" 落盘失败：") + written.error;
    }
    // Writes waiting for their turn end now, seeing this writer gone, rather than never.
    _lifeline.end();
    emit _written->done();
}

bool PooledDurableFile::replacedElsewhere() const {
    return _replaced || (!_writing && identityAt(_store.folder(), _name) != _identity);
}

void PooledDurableFile::noteRead() {
    _identity = identityAt(_store.folder(), _name);
    _replaced = false;
}

void PooledDurableFile::_settleForReplacement() {
    // The write runs on the pool and needs nothing of the event loop: waiting here is short, and a
    // write still queued there runs at once on this thread.
    if (_writing)
        _running.waitForFinished();
    _voidThrough = _asked;
    ++_replacements;
    _replaced = true;
}

QCoro::Task<> PooledDurableFile::writeDocument(Json value) {
    Texts texts;
    texts.push_back(std::make_shared<const std::string>(storedText(value)));
    co_await write(std::move(texts));
}

QCoro::Task<> PooledDurableFile::write(Texts texts) {
    const Lifeline::Watch watch = _lifeline.watch();
    _latest = std::move(texts);
    const quint64 mine = ++_asked;
    while (_settled < mine) {
        if (_writing) {
            // Shared: a writer that goes still wakes its waiters, which then find it gone.
            const std::shared_ptr<detail::Settled> settled = _written;
            co_await signalWithin(settled.get(), &detail::Settled::done);
            if (!watch.alive())
                co_return;
            continue;
        }
        const quint64 from = _settled + 1;
        const quint64 to = _asked;
        if (to <= _voidThrough) {
            // Texts made before the store replaced the file: the replacement stands.
            _settled = to;
            emit _written->done();
            continue;
        }
        _writing = true;
        _started = to;
        const quint64 replacements = _replacements;
        QFuture<Written> job = QtConcurrent::run(writeJoined, &_store.folder(), _store.root(), _name, _latest, _shape);
        _running = QFuture<void>(job);
        const Written written = co_await job;
        const QString error = written.error;
        if (!watch.alive())
            co_return;
        _writing = false;
        _settled = to;
        if (!error.isEmpty()) {
            _error = error;
            _errorFrom = from;
            _errorTo = to;
        } else if (replacements == _replacements) {
            _identity = written.identity;
        }
        emit _written->done();
    }
    if (mine >= _errorFrom && mine <= _errorTo)
        throw StoreError(_error);
}

}  // namespace pavlune
