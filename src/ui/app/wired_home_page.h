#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <memory>

#include "ui/app/app_config.h"
#include "ui/chat/home_controller.h"

namespace pavlune {

// The home route's page: owns the chat home's controller, shows its errors, and adds retry,
// regenerate and the rename rule.
class WiredHomePage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(pavlune::HomeController* controller READ controller CONSTANT)
public:
    explicit WiredHomePage(const AppScaffoldConfig& config, QObject* parent = nullptr);
    ~WiredHomePage() override;

    HomeController* controller() { return _controller.get(); }

    // Sends again the nearest user message before the failed answer `answerId`.
    Q_INVOKABLE void retry(const QString& answerId);
    // Sends the user message `userMessageId` again.
    Q_INVOKABLE void regenerate(const QString& userMessageId);
    // Renames to `title` without surrounding white space; an empty result keeps the title.
    Q_INVOKABLE void renameFromSheet(const QString& conversationId, const QString& title);

signals:
    // A failure to show (a red notice for 5 s).
    void notice(const QString& text);
    // A short notice that is no failure.
    void message(const QString& text);

private:
    std::unique_ptr<HomeController> _controller;
};

}  // namespace pavlune
