/*
 * Stands in for a chat back end: streamChat records the request and hands the caller an idle
 * stream, which play and finish then drive from the test. A later streamChat call redirects play
 * to its own stream.
 */
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>

#include "services/chat/ai_provider.h"

namespace pavlune::test {

// A chat back end whose turns the test plays event by event.
class ScriptedAi : public AiProvider {
public:
    std::unique_ptr<ChatStream> streamChat(ChatRequest request) override {
        requests.append(request);
        auto stream = std::make_unique<ChatStream>([](ChatStream*) {}, [] {});
        current = stream.get();
        return stream;
    }
    void cancel() override {}
    void dispose() override {}

    void play(const ChatEvent& event) {
        // The stream belongs to the caller, so the guarded pointer turns null once it is
        // destroyed.
        ASSERT_TRUE(current);
        current->deliver(event);
        QCoreApplication::processEvents();
    }
    void finish() {
        play(ChatDone{});
        current->close();
    }

    QList<ChatRequest> requests;
    QPointer<ChatStream> current;
};

}  // namespace pavlune::test
