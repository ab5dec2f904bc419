/*
 * Runs the chat home: it loads the conversation lists, opens a conversation, sends a message and
 * folds the streamed answer into the last row of the message list. A turn saves the user's
 * message, appends a placeholder row, collects stream events in shared buffers and rebuilds that
 * row from them until it is complete or failed. The storage work runs in coroutines that can
 * outlive the page, so they check a `Lifeline` watch after a wait before they touch members again.
 * Writes to the placeholder go through `_placeholderIsLast`, which drops late events once another
 * conversation or a new chat is shown.
 */
#include "ui/chat/home_controller.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "services/chat/storage_provider.h"

namespace pavlune {

namespace {

// The user message and the placeholder of one turn may be made in the same millisecond; the suffix
// keeps their ids apart.
QString idAtNow(const char* suffix) {
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1String(suffix);
}

// The dots come on top of the limit: a text of 41 units gives its first 40 and "...", 43 in all.
QString titleOf(const QString& text) {
    return text.size() <= HomeController::kTitleUnits ? text : text.left(HomeController::kTitleUnits) + "...";
}

}  // namespace

HomeController::HomeController(AiProvider& ai, AuthProvider& auth, StorageProvider& storage, QObject* parent)
    : QObject(parent), _ai(ai), _auth(auth), _storage(storage) {
    connect(&_auth, &AuthProvider::authStateChanged, this, &HomeController::userProfileChanged);
    // The waiting flag is derived from the streaming flag and the last message, so it is worked
    // out again when either changes. Without `dataChanged` it would stay true after the first
    // token, which changes a row but adds none.
    connect(this, &HomeController::isStreamingChanged, this, &HomeController::_refreshWaiting);
    connect(&_messageModel, &QAbstractItemModel::rowsInserted, this, &HomeController::_refreshWaiting);
    connect(&_messageModel, &QAbstractItemModel::modelReset, this, &HomeController::_refreshWaiting);
    connect(&_messageModel, &QAbstractItemModel::dataChanged, this, &HomeController::_refreshWaiting);
}

// Thinking text does not end the wait, because only `content` is looked at. A turn whose last
// message is not a streaming one is not waiting either.
bool HomeController::awaitsFirstToken(bool streaming, const QList<Message>& messages) {
    if (!streaming)
        return false;
    if (messages.isEmpty())
        return true;
    const Message& last = messages.last();
    return last.status == MessageStatus::streaming && last.content.isEmpty();
}

void HomeController::_refreshWaiting() {
    const bool waiting = awaitsFirstToken(_streaming, messages());
    // This runs for each streamed token, so the signal is held back unless the value flips.
    if (waiting == _waiting)
        return;
    _waiting = waiting;
    emit waitingForFirstTokenChanged();
}

void HomeController::dispose() {
    _ai.cancel();
}

// The log gets the failure's own text, while the screen gets only the fixed sentence.
void HomeController::_report(const QString& text, const QString& debugPrefix, const QString& failure) {
    qCDebug(lcUi).noquote() << debugPrefix + failure;
    emit error(text);
}

void HomeController::_setActiveId(std::optional<QString> id) {
    // The comparison must come before the move, while `_activeId` still holds the old value. It
    // compares the texts QML sees, so going from no id to an empty one tells no change.
    const bool textChanged = id.value_or(QString()) != activeConversationIdText();
    _activeId = std::move(id);
    if (textChanged)
        emit activeConversationIdChanged();
}

void HomeController::_setStreaming(bool streaming) {
    if (streaming == _streaming)
        return;
    _streaming = streaming;
    emit isStreamingChanged();
}

void HomeController::_clearStatuses() {
    if (_statuses.isEmpty())
        return;
    _statuses.clear();
    emit streamingStatusChanged();
}

QCoro::Task<> HomeController::loadConversations() {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        // The newest page is a quick first view and is asked for only until a full load has
        // succeeded. After that it would shrink the complete list for a moment.
        if (!_listedAll) {
            const ConversationPage page = co_await _storage.loadNewestConversations(StorageProvider::kFirstPage);
            if (!watch.alive())
                co_return;
            // The full lists may have come meanwhile.
            if (!_listedAll)
                _list(page.conversations, page.starred);
        }
        // Both loads are started before either is awaited, so the second does not wait for the
        // first to end.
        auto allTask = _storage.loadConversations();
        auto starredTask = _storage.loadStarredConversations();
        const QList<Conversation> all = co_await std::move(allTask);
        const QList<Conversation> starred = co_await std::move(starredTask);
        if (!watch.alive())
            co_return;
        _list(all, starred);
        // Set only after both lists arrived: after a failed load the next call asks for the first
        // page again.
        _listedAll = true;
    } catch (...) {
        if (!watch.alive())
            co_return;
        _report(QStringLiteral("Failed to load conversations"),
                QStringLiteral("Failed to load conversations: "), currentErrorText());
    }
}

void HomeController::_list(const QList<Conversation>& all, const QList<Conversation>& starred) {
    QSet<QString> starredIds;
    QList<ConversationItem> starredItems;
    for (const Conversation& c : starred) {
        starredIds.insert(c.id);
        starredItems << ConversationItem::of(c, true);
    }
    // The full list shows each conversation's star as the store holds it, so that a
    // conversation can be unstarred from there too.
    QList<ConversationItem> items;
    items.reserve(all.size());
    for (const Conversation& c : all)
        items << ConversationItem::of(c, starredIds.contains(c.id));
    // Must be worked out before the reset below, which fills `_all` and moves `items` away.
    const bool first = _all.count() == 0 && !items.isEmpty();
    _all.reset(std::move(items));
    _starred.reset(std::move(starredItems));
    // Start-up measurements wait for this line.
    if (first)
        qCInfo(lcStartup) << "first conversation row listed";
}

void HomeController::selectConversation(const ConversationItem& item) {
    // The returned task is dropped, but the coroutine runs on by itself.
    selectConversation(item.id);
}

// `id` is taken by value because the coroutine still needs it after the caller has returned.
QCoro::Task<> HomeController::selectConversation(QString id) {
    const Lifeline::Watch watch = _lifeline.watch();
    // Set before the load, so the screen marks the chosen conversation at once and the check after
    // the wait can tell whether it is still the wanted one.
    _setActiveId(id);
    QList<Message> messages;
    try {
        messages = co_await _storage.loadMessages(id);
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to load conversations"),
                    QStringLiteral("Failed to load conversations: "), currentErrorText());
        co_return;
    }
    // If the user opens A and then B, the messages of A may arrive last. By then `_activeId` is B,
    // and they are dropped.
    if (!watch.alive() || _activeId != id)
        co_return;
    _messageModel.reset(std::move(messages));
}

// Does not stop a turn that still streams. With the list emptied, its events no longer find their
// placeholder in the last row and leave the messages alone.
void HomeController::newChat() {
    _setActiveId(std::nullopt);
    _messageModel.reset({});
    _answer.clear();
    _thinking.clear();
    _clearStatuses();
}

QCoro::Task<> HomeController::sendMessage(QString text, bool thinking, bool search) {
    // Trimming serves only this test; the text is stored and sent as it was typed.
    if (text.trimmed().isEmpty() || _streaming)
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    // Busy before the first wait: a second Enter while the saves run must not start a second turn.
    _setStreaming(true);
    try {
        // The first message of a new chat creates its conversation. The id is made here, and the
        // record is saved before the message that belongs to it.
        if (!_activeId) {
            const QString id =
                QStringLiteral("local-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            _setActiveId(id);
            const LocalTime now = LocalTime::now();
            const Conversation conversation{id, titleOf(text), {}, now, now, std::nullopt, std::nullopt};
            co_await _storage.saveConversation(conversation);
            // The page may have closed during the save.
            if (!watch.alive())
                co_return;
        }
        const Message user{.id = idAtNow("-user"),
                           .role = MessageRole::user,
                           .content = text,
                           .timestamp = LocalTime::now()};
        // Appended before the save, so the user sees the message without waiting for the store.
        _messageModel.append(user);
        co_await _storage.saveMessage(*_activeId, user);
    } catch (...) {
        if (!watch.alive())
            co_return;
        // Without this reset the check at the top would turn down each later send.
        _setStreaming(false);
        _report(QStringLiteral("Failed to save conversation"),
                QStringLiteral("Failed to save conversation: "), currentErrorText());
        co_return;
    }
    if (!watch.alive())
        co_return;
    // `_updated` rebuilds the answer's row from these buffers, so what an earlier turn left in
    // them would show up in the new answer.
    _answer.clear();
    _thinking.clear();
    _toolCalls.clear();
    _clearStatuses();
    _citations = {};
    Message placeholder{
        .id = idAtNow("-assistant"), .role = MessageRole::assistant, .timestamp = LocalTime::now()};
    placeholder.status = MessageStatus::streaming;
    // Events are matched to the row by this id, since the list may show another conversation by
    // the time they come.
    const QString placeholderId = placeholder.id;
    _messageModel.append(placeholder);

    // The backend keeps the turn in the session of the open conversation.
    ChatRequest request;
    request.metadata = Json::object();
    if (_activeId)
        request.metadata["conversationId"] = u8(*_activeId);
    // The user's message is already in the list and goes along with the history; the still empty
    // placeholder is left out.
    for (const Message& m : messages()) {
        if (m.status != MessageStatus::streaming)
            request.messages << m;
    }
    request.thinking = thinking;
    request.search = search;
    QString failure;
    try {
        std::unique_ptr<ChatStream> stream = _ai.streamChat(std::move(request));
        // Connected before `listen()`, so that events sent while it runs are not lost.
        _follow(stream.get(), placeholderId);
        stream->listen();
        // `listen()` may already have closed the stream. The signal would then be past, and
        // waiting for it would miss it.
        if (!stream->isClosed())
            co_await signalWithin(stream.get(), &ChatStream::closed);
    } catch (...) {
        // Only the text is kept here, so that the row is touched after the check below has shown
        // that the controller still exists.
        failure = currentErrorText();
    }
    if (!watch.alive())
        co_return;
    if (!failure.isEmpty())
        _finalizeWithError(placeholderId, failure);
    _setStreaming(false);
    _lastTurnId = _activeId;
    // Reads the lists again, so that a conversation created by this turn appears.
    // `loadConversations` reports its own failures.
    co_await loadConversations();
}

// With `this` as the context object, Qt drops the connection when the controller is destroyed. The
// id is captured by value because the lambda outlives this call.
void HomeController::_follow(ChatStream* stream, QString placeholderId) {
    QObject::connect(stream, &ChatStream::chatEvent, this,
                     [this, placeholderId](const ChatEvent& event) { _onEvent(placeholderId, event); });
}

// Picks the branch by the event's type at compile time; an event of a type not named here changes
// nothing.
void HomeController::_onEvent(const QString& placeholderId, const ChatEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TextDelta>) {
                _answer += e.text;
                _update(placeholderId);
            } else if constexpr (std::is_same_v<E, ThinkingDelta>) {
                _thinking += e.text;
                _update(placeholderId);
            } else if constexpr (std::is_same_v<E, SearchStatus>) {
                // Keeps one status per phase: a second "searching" removes the first and goes to
                // the end of the list. The message row picks the statuses up when it is next
                // rebuilt.
                _statuses.removeIf([&](const SearchStatus& s) { return s.phase == e.phase; });
                _statuses << e;
                emit streamingStatusChanged();
            } else if constexpr (std::is_same_v<E, TextDone> || std::is_same_v<E, ChatDone>) {
                // Both events can end an answer, and the first one to come does. It takes the row
                // out of the streaming state, so the second fails this check and the answer is not
                // finished or saved twice.
                if (_placeholderIsLast(placeholderId) &&
                    messages().last().status == MessageStatus::streaming) {
                    // A turn that brought only thinking text counts as no response.
                    if (!_answer.isEmpty())
                        _finalize(placeholderId);
                    else
                        _finalizeWithError(placeholderId, QStringLiteral("No response received"));
                }
            } else if constexpr (std::is_same_v<E, ChatError>) {
                _finalizeWithError(placeholderId, e.error());
            }
        },
        event);
}

// The guard of the methods that write to the answer's row, which replace the last row without
// looking at whose it is.
bool HomeController::_placeholderIsLast(const QString& placeholderId) const {
    return !messages().isEmpty() && messages().last().id == placeholderId;
}

// Passes the whole text collected so far, not the latest piece. Buffers that are still empty are
// passed as unset, not as empty values.
Message HomeController::_updated(const Message& last, std::optional<MessageStatus> status) const {
    std::optional<QList<ProcessStatus>> processStatuses;
    if (!_statuses.isEmpty()) {
        processStatuses.emplace();
        for (const SearchStatus& s : _statuses)
            *processStatuses << s.toProcessStatus();
    }
    return last.copyWith(_answer, _toolCalls.isEmpty() ? std::nullopt : std::optional(_toolCalls),
                         _thinking.isEmpty() ? std::nullopt : std::optional(_thinking),
                         _citations.isEmpty() ? std::nullopt : std::optional(_citations), status,
                         processStatuses);
}

void HomeController::_update(const QString& placeholderId) {
    if (!_placeholderIsLast(placeholderId))
        return;
    _messageModel.replaceLast(_updated(messages().last(), std::nullopt));
}

void HomeController::_finalize(const QString& placeholderId) {
    if (!_placeholderIsLast(placeholderId))
        return;
    const Message done = _updated(messages().last(), MessageStatus::complete);
    _messageModel.replaceLast(done);
    if (_activeId)
        _saveFinished(*_activeId, done);  // not awaited: it replaces the placeholder in the store
}

// Both arguments are copies, because nobody awaits this task and the caller's values are gone
// before the save ends. A failure is told only while the controller lives; the answer stays in the
// list.
QCoro::Task<> HomeController::_saveFinished(QString conversationId, Message message) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        co_await _storage.saveMessage(conversationId, message);
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to save conversation"),
                    QStringLiteral("Failed to save conversation: "), currentErrorText());
    }
}

// Text that had already arrived is kept in the row, and the failure goes out only through the
// signal. With no answer text the row shows the failure itself. Unlike `_finalize`, this saves
// nothing.
void HomeController::_finalizeWithError(const QString& placeholderId, const QString& text) {
    if (!_placeholderIsLast(placeholderId))
        return;
    const Message& last = messages().last();
    _messageModel.replaceLast(last.copyWith(_answer.isEmpty() ? text : _answer, std::nullopt, std::nullopt,
                                            std::nullopt, MessageStatus::error));
    emit error(text);
}

QCoro::Task<> HomeController::deleteConversation(ConversationItem item) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        co_await _storage.deleteConversation(item.id);
        // The open chat is cleared only after the store has deleted it, so a failed delete leaves
        // the messages on the screen.
        if (watch.alive() && _activeId == item.id)
            newChat();
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to delete conversation"),
                    QStringLiteral("Failed to delete conversation: "), currentErrorText());
    }
    // Outside the `try`, so the lists are read again after a failed delete too. Renaming and
    // starring return early in that case.
    if (watch.alive())
        co_await loadConversations();
}

// Builds one plain text from the stored messages: the title, then paragraphs such as "You: hi" and
// "Assistant: hello", each followed by a blank line. A role other than the user's is written as
// "Assistant".
QCoro::Task<> HomeController::shareConversation(ConversationItem item) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        const QList<Message> list = co_await _storage.loadMessages(item.id);
        QString text = item.title + "\n\n";
        for (const Message& m : list) {
            text += (m.role == MessageRole::user ? QStringLiteral("You") : QStringLiteral("Assistant")) +
                    ": " + m.content + "\n\n";
        }
        // The desktop's share: the text goes to the clipboard, which shows nothing by itself.
        if (watch.alive()) {
            QGuiApplication::clipboard()->setText(text);
            emit notice(QStringLiteral("对话内容已复制到剪贴板"));
        }
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to share conversation"),
                    QStringLiteral("Failed to share conversation: "), currentErrorText());
    }
}

QCoro::Task<> HomeController::renameConversation(ConversationItem item, QString title) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        co_await _storage.renameConversation(item.id, title);
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to rename conversation"),
                    QStringLiteral("Failed to rename conversation: "), currentErrorText());
        co_return;
    }
    // The lists are not edited in place; the new title shows once they are read again.
    if (watch.alive())
        co_await loadConversations();
}

QCoro::Task<> HomeController::starConversation(ConversationItem item) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        // The direction comes from the item as it was listed when the call was made, not from a
        // fresh look at the store.
        if (item.isStarred)
            co_await _storage.unstarConversation(item.id);
        else
            co_await _storage.starConversation(item.id);
    } catch (...) {
        if (watch.alive())
            _report(QStringLiteral("Failed to update star"), QStringLiteral("Failed to star conversation: "),
                    currentErrorText());
        co_return;
    }
    if (watch.alive())
        co_await loadConversations();
}

QVariantMap HomeController::userProfile() {
    const AuthUser user = _auth.currentUser();
    // The map is built again only when the user differs from the one it was made for.
    // `_profileUser` starts unset, so the first call builds it.
    if (!_profileUser || !(*_profileUser == user)) {
        _profileUser = user;
        _profile = {{"id", user.id}, {"displayName", user.displayName}};
    }
    return _profile;
}

// Gives a copy, which stays valid when a later load replaces the lists. The starred list matters
// while the full one holds only the newest page: an older starred conversation is found there.
std::optional<ConversationItem> HomeController::itemById(const QString& id) const {
    for (const auto* list : {&_all.items(), &_starred.items()}) {
        for (const ConversationItem& item : *list) {
            if (item.id == id)
                return item;
        }
    }
    return std::nullopt;
}

// Uses the keys that `ChatRules::stripOf` reads. An unset query or points becomes an empty string,
// which the strip shows the same way.
QVariantList HomeController::streamingStatusVariant() const {
    QVariantList out;
    for (const SearchStatus& s : _statuses) {
        QVariantList results;
        for (const SearchHit& hit : s.results)
            results << QVariantMap{{"title", hit.title}, {"url", hit.url}};
        out << QVariantMap{{"phase", s.phase},
                           {"query", s.query.value_or(QString())},
                           {"results", results},
                           {"points", s.points.value_or(QString())}};
    }
    return out;
}

// Like the other calls for QML below, this drops the task and returns at the coroutine's first
// wait; the outcome is seen through the properties and signals.
void HomeController::send(const QString& text, bool thinking, bool search) {
    sendMessage(text, thinking, search);
}

void HomeController::reload() {
    loadConversations();
}

void HomeController::open(const QString& id) {
    selectConversation(id);
}

void HomeController::remove(const QString& id) {
    // An id that is in neither list is ignored without an error. The same holds for sharing,
    // renaming and starring.
    if (const auto item = itemById(id))
        deleteConversation(*item);
}

void HomeController::share(const QString& id) {
    if (const auto item = itemById(id))
        shareConversation(*item);
}

void HomeController::rename(const QString& id, const QString& title) {
    if (const auto item = itemById(id))
        renameConversation(*item, title);
}

void HomeController::toggleStar(const QString& id) {
    if (const auto item = itemById(id))
        starConversation(*item);
}

}  // namespace pavlune
