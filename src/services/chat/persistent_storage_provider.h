#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

#include "harness/core/async.h"
#include "services/chat/storage_provider.h"

namespace pavlune {

// The conversations of the chat home in "pavlune_conversations.json" in the documents folder,
// read once per process and rewritten whole after every change.
//
// Rewrites run one at a time; a rewrite asked for while another writes waits for it and then
// writes the newest state, so no change is lost. Each conversation's encoded text is kept until it
// changes, so a rewrite encodes only what changed; encoding and joining the texts run off the loop.
// A file that cannot be read or decoded is moved aside (a sibling named ".unreadable-" and the
// time) before the first rewrite, never overwritten.
class PersistentStorageProvider : public StorageProvider {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "pavlune_conversations.json";

    // Over the file in the documents folder (the temporary folder when there is none).
    explicit PersistentStorageProvider(QObject* parent = nullptr);
    // Over the file `path` (tests, benchmarks).
    explicit PersistentStorageProvider(QString path, QObject* parent = nullptr);
    
    const QString& path() const { return _path; }

    QCoro::Task<QList<Conversation>> loadStarredConversations() override;
    QCoro::Task<QList<Conversation>> loadConversations() override;
    QCoro::Task<QList<Message>> loadMessages(QString conversationId) override;
    QCoro::Task<> saveMessage(QString conversationId, Message message) override;
    QCoro::Task<Conversation> saveConversation(Conversation conversation) override;
    QCoro::Task<> deleteConversation(QString conversationId) override;
    QCoro::Task<> renameConversation(QString conversationId, QString title) override;
    QCoro::Task<> starConversation(QString conversationId) override;
    QCoro::Task<> unstarConversation(QString conversationId) override;

signals:
    void loadFinished();
    void rewriteFinished();

private:
    struct Loaded;
    struct Snapshot;
    struct Written;
    static Loaded _read(QString path);
    static Written _write(QString path, Snapshot snapshot);
    static void _throwIfGone(const Lifeline::Watch& watch);

    QCoro::Task<> _ensureLoaded();
    // Writes the current state; returns once a write that holds every change made so far is on
    // disk. Throws when the write this call made failed.
    QCoro::Task<> _rewrite();
    Snapshot _snapshot();
    void _putRecord(const Conversation& conversation);
    void _changed(const QString& id);
    QList<Conversation> _sorted(const QStringList& ids) const;

    QString _path;
    QStringList _order;  // conversation ids, insertion order
    QHash<QString, Conversation> _records;
    QHash<QString, QList<Message>> _messages;  // also for ids without a record
    QHash<QString, QByteArray> _encoded;       // conversation id -> its encoded text, while valid
    QSet<QString> _encoding;                   // ids the running write encodes, unchanged since
    QStringList _starred;
    bool _loaded = false;
    bool _loading = false;
    QString _loadError;
    bool _keepAside = false;  // the file on disk could not be read or decoded
    quint64 _changes = 0;     // changes made so far
    quint64 _written = 0;     // changes on disk
    bool _writing = false;
    Lifeline _lifeline;
};

}  // namespace pavlune
