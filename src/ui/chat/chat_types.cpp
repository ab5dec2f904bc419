// The chat views' C++ types reach QML in the module "PavluneUi", registered as the application
// object is made.
#include <QCoreApplication>
#include <QQmlEngine>

#include "ui/chat/chat_view_rules.h"
#include "ui/chat/clipboard.h"
#include "ui/chat/markdown_block_window.h"
#include "ui/chat/markdown_document.h"
#include "ui/chat/streaming_text.h"

namespace {

using namespace pavlune;

void registerChatTypes() {
    const char* uri = "PavluneUi";
    qmlRegisterType<MarkdownDocument>(uri, 1, 0, "MarkdownDocument");
    qmlRegisterType<MarkdownBlockWindow>(uri, 1, 0, "MarkdownBlockWindow");
    qmlRegisterType<StreamingText>(uri, 1, 0, "StreamingText");
    qmlRegisterSingletonType<ChatRules>(uri, 1, 0, "ChatRules",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new ChatRules; });
    qmlRegisterSingletonType<Clipboard>(uri, 1, 0, "Clipboard",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Clipboard; });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerChatTypes)
