/*
 * Puts a thin layer over the chat home's controller: it passes on its signals, loads the
 * conversations at construction, and turns a message id from the page into a new send of that
 * message's text.
 */
#include "ui/app/wired_home_page.h"

namespace pavlune {

WiredHomePage::WiredHomePage(const AppScaffoldConfig& config, QObject* parent)
    : QObject(parent),
      _controller(std::make_unique<HomeController>(*config.ai, *config.auth, *config.storage)) {
    // The names shift by one: the controller's `error` becomes `notice` here, and its `notice`
    // becomes `message`. Both are connected before the load so that its signals are heard.
    connect(_controller.get(), &HomeController::error, this, &WiredHomePage::notice);
    connect(_controller.get(), &HomeController::notice, this, &WiredHomePage::message);
    _controller->loadConversations();
}

WiredHomePage::~WiredHomePage() {
    _controller->dispose();
}

void WiredHomePage::retry(const QString& answerId) {
    const QList<Message>& messages = _controller->messages();
    qsizetype at = messages.size() - 1;
    while (at >= 0 && messages[at].id != answerId)
        --at;
    // For user, answer, user, answer, a retry of the last one finds index 3 and sends index 2. An
    // unknown id leaves -1, so nothing is sent.
    for (--at; at >= 0; --at) {
        if (messages[at].role == MessageRole::user) {
            _controller->sendMessage(messages[at].content);
            return;
        }
    }
}

void WiredHomePage::regenerate(const QString& userMessageId) {
    for (const Message& message : _controller->messages()) {
        if (message.id == userMessageId) {
            _controller->sendMessage(message.content);
            return;
        }
    }
}

void WiredHomePage::renameFromSheet(const QString& conversationId, const QString& title) {
    const QString trimmed = title.trimmed();
    if (!trimmed.isEmpty())
        _controller->rename(conversationId, trimmed);
}

}  // namespace pavlune
