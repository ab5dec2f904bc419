#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/store/durable_file.h"
#include "harness/store/replacement_fences.h"
#include "harness/store/shared_texts.h"

namespace pavlune {

class HarnessStore;

// One file of the store's data folder that its owner rewrites whole after every change, kept cheap
// for the event loop however large the file is: the owner makes the texts on the event loop (a
// record set's records, each encoded once per change, or one document), and the joining, the sync
// and the rename of the durable replacement run on Qt's thread pool. One write of the file runs at
// a time; writes asked for meanwhile are made together by the next one, from the texts of the last
// of them, so the file always ends at the latest state and an earlier text never lands after a
// later one.
//
// When the store replaces the file itself (a restored snapshot), a write already running lands
// before it and the texts asked for until then are not written over it: the file counts as replaced
// elsewhere until its owner reads it again.
//
// Event-loop thread only; the store outlives it. When it goes, the write that runs ends first and
// texts asked for after that write started are written then, on the event loop: an owner that goes
// away loses nothing it asked to write.
class PooledDurableFile {
public:
    // Shared with the write on the pool: an owner that keeps its texts between writes and replaces
    // only the changed ones hands over a copy that costs nothing per text.
    using Texts = SharedTexts;
    enum class Shape { array, document };

    // The file `name` (a record set's file name, "super_tickets.json") of the store's data folder,
    // whose folder exists. An array joins the texts as its items; a document is the first text alone.
    PooledDurableFile(const HarnessStore& store, QString name, Shape shape = Shape::array);
    ~PooledDurableFile();
    PooledDurableFile(const PooledDurableFile&) = delete;
    PooledDurableFile& operator=(const PooledDurableFile&) = delete;

    // Completes when a write that started after this call has put `texts` or later ones in place.
    // Throws StoreError with the write's text when that write failed.
    QCoro::Task<> write(Texts texts);

    // For a document: `value` as the store writes its JSON files, the text made here on the event
    // loop. Throws StoreError as `write`, or when the value cannot be encoded.
    QCoro::Task<> writeDocument(Json value);

    // Whether something else replaced the file since it was read or written here (no write of ours
    // runs then): its records must be read again before they are changed.
    bool replacedElsewhere() const;
    // Takes the file as it is now as the one read.
    void noteRead();

private:
    // Called by the store before it replaces the file: waits for the write that runs.
    void _settleForReplacement();

    const HarnessStore& _store;
    QString _name;
    Shape _shape;
    Texts _latest;
    quint64 _asked = 0;
    quint64 _settled = 0;
    // The last request whose texts a write handed to the pool carries.
    quint64 _started = 0;
    bool _writing = false;
    // The last failed write and the requests it carried.
    QString _error;
    quint64 _errorFrom = 0;
    quint64 _errorTo = 0;
    FileIdentity _identity;
    // The write that runs, waited for when the store replaces the file.
    QFuture<void> _running;
    // Requests up to this one carry texts made before the store last replaced the file.
    quint64 _voidThrough = 0;
    // How often the store replaced the file; a write that started before the last time does not
    // take its identity.
    quint64 _replacements = 0;
    bool _replaced = false;
    ReplacementFences::Fence _fence;
    std::shared_ptr<detail::Settled> _written = std::make_shared<detail::Settled>();
    Lifeline _lifeline;
};

}  // namespace pavlune
