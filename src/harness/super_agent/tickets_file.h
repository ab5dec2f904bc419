#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <memory>
#include <string>
#include <vector>

#include "harness/core/async.h"
#include "harness/store/durable_file.h"
#include "harness/store/replacement_fences.h"

namespace pavlune {

class HarnessStore;

// One record-set file rewritten whole after every change of one of its records, kept cheap for the
// event loop however long the set is: each record's text is made once per change by the caller,
// and the joining and the durable replacement run on Qt's thread pool. One write of the file runs
// at a time; writes asked for meanwhile are made together by the next one, from the texts of the
// last of them, so the file always ends at the latest state.
//
// When the store replaces the file itself (a restored snapshot), a write already running lands
// before it and the texts asked for until then are not written over it: the file counts as replaced
// elsewhere until it is read again.
//
// The same holds for the coordinator's small files that change with every admitted event (the
// router context and the source counters): as a `document`, the one text given is the file.
class TicketsFile {
public:
    using Texts = std::vector<std::shared_ptr<const std::string>>;
    enum class Shape { array, document };

    // The file `name` (a record set's file name, "super_tickets.json") of the store's data folder.
    // An array joins the texts as its items; a document is the first text alone.
    TicketsFile(const HarnessStore& store, QString name, Shape shape = Shape::array);

    // Completes when a write that started after this call has put `texts` or later ones in place.
    // Throws StoreError with the write's text when that write failed.
    QCoro::Task<> write(Texts texts);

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
    detail::Settled _written;
    Lifeline _lifeline;
};

}  // namespace pavlune
