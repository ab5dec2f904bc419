#pragma once

#include <QLoggingCategory>

// The program's logging categories, one per folder, named "pavlune.<folder>". QT_LOGGING_RULES
// picks what is shown, e.g. "pavlune.store.debug=true". Header-only, so the desktop program, which
// links none of the folders' libraries, logs its start-up under the same names.
namespace pavlune {

// Start-up steps of the desktop program and of the application it loads; info is off by default
// (the start-up benchmark turns it on).
inline const QLoggingCategory& lcStartup() {
    static const QLoggingCategory category("pavlune.startup", QtWarningMsg);
    return category;
}
// harness/store: writes of the data folder that failed.
inline const QLoggingCategory& lcStore() {
    static const QLoggingCategory category("pavlune.store");
    return category;
}
// harness/tools: cancellations and tool runs.
inline const QLoggingCategory& lcTools() {
    static const QLoggingCategory category("pavlune.tools");
    return category;
}
// harness/shell: commands and their runners.
inline const QLoggingCategory& lcShell() {
    static const QLoggingCategory category("pavlune.shell");
    return category;
}
// harness/local_model: the llama.cpp library and its models.
inline const QLoggingCategory& lcLocalModel() {
    static const QLoggingCategory category("pavlune.local_model");
    return category;
}
// harness/plugin_kernel: failures the kernel swallows by design (a subscriber, an undo step, a log
// append).
inline const QLoggingCategory& lcKernel() {
    static const QLoggingCategory category("pavlune.plugin_kernel");
    return category;
}
// harness/backend: the backend's start and its plug-in kernel's boot.
inline const QLoggingCategory& lcBackend() {
    static const QLoggingCategory category("pavlune.backend");
    return category;
}
// bridge: control calls refused or timed out, the backend's connection.
inline const QLoggingCategory& lcBridge() {
    static const QLoggingCategory category("pavlune.bridge");
    return category;
}
// services: the client's stores and online services.
inline const QLoggingCategory& lcServices() {
    static const QLoggingCategory category("pavlune.services");
    return category;
}
// design: the theme and the desktop's colour scheme.
inline const QLoggingCategory& lcDesign() {
    static const QLoggingCategory category("pavlune.design");
    return category;
}
// services/chat: the chat provider and the conversation store.
inline const QLoggingCategory& lcChat() {
    static const QLoggingCategory category("pavlune.chat");
    return category;
}
// ui: the screens' controllers (the chat home, the account's session at start).
inline const QLoggingCategory& lcUi() {
    static const QLoggingCategory category("pavlune.ui");
    return category;
}

}  // namespace pavlune
