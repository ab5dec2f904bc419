#include "services/chat/storage_provider.h"

namespace pavlune {

QCoro::Task<ConversationPage> StorageProvider::loadNewestConversations(int count) {
    ConversationPage page;
    page.conversations = co_await loadConversations();
    page.starred = co_await loadStarredConversations();
    page.conversations = page.conversations.first(std::min<qsizetype>(count, page.conversations.size()));
    page.starred = page.starred.first(std::min<qsizetype>(count, page.starred.size()));
    co_return page;
}

}  // namespace pavlune
