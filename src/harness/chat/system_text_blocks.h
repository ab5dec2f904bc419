#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// Who is asking for recalled memory. Memory never crosses from one party to another: a turn that
// came from a messaging platform recalls nothing, and the user's own turns never recall what
// messaging senders wrote.
struct MemoryScope {
    bool fromMessaging = false;
};

// The background blocks that a chat turn appends to its system text: recalled memory, the Linux
// environment, the workspace files and the enabled skills. Each reads the data folder at the moment
// of the turn, writes nothing, and answers "" rather than failing.
class SystemTextBlocks {
public:
    // The session in which inbound messaging-platform messages are answered.
    static constexpr const char* kMessagingSession = "im_gateway";

    explicit SystemTextBlocks(const HarnessStore& store) : _store(store) {}

    QCoro::Task<QString> _persistentMemoryBlock(QString prompt, Json history, MemoryScope scope = {}) const;
    static QString _linuxCapabilityBlock(const QString& environment);
    QString _workspaceTreeBlock() const;
    QCoro::Task<QString> _enabledSkillPool() const;

private:
    const HarnessStore& _store;
};

}  // namespace pavlune
