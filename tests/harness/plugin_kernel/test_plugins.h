/*
 * Gives kernel tests a plug-in driven by callbacks, small tools and a fixture that owns a kernel
 * with its folder and tool registry. A test passes its registrations as a coroutine step, boots
 * the kernel with that plug-in, then inspects replies, replayed events or the registry. The
 * fixture waits for each kernel call through run(), so test bodies stay synchronous.
 */
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "harness/plugin_kernel/file_kernel_persistence.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/tools/tool_registry.h"
#include "support/test_support.h"

namespace pavlune::test {

// A plug-in whose registrations are given by the test.
class ScriptedPlugin : public Plugin {
public:
    using Step = std::function<QCoro::Task<>(PluginContext)>;

    explicit ScriptedPlugin(QString id, Step apply = {}, QStringList needs = {}, QStringList provides = {})
        : _id(std::move(id)),
          _apply(std::move(apply)),
          _requires(std::move(needs)),
          _provides(std::move(provides)) {}

    QString id() const override { return _id; }
    QString name() const override { return "Scripted " + _id; }
    QString version() const override { return QStringLiteral("0.1"); }
    QString description() const override { return QStringLiteral("test plug-in"); }
    QStringList requiredServices() const override { return _requires; }
    QStringList providesSeams() const override { return _provides; }

    QCoro::Task<> apply(PluginContext context) override {
        // Calling an empty std::function throws, so a plug-in made without a step simply does
        // nothing here.
        if (_apply)
            co_await _apply(context);
    }
    QCoro::Task<> teardown(PluginContext context) override {
        if (onTeardown)
            co_await onTeardown(context);
    }

    // Public because the constructor takes no teardown step; set it before the kernel unmounts the
    // plug-in.
    Step onTeardown;

private:
    QString _id;
    Step _apply;
    QStringList _requires;
    QStringList _provides;
};

inline std::shared_ptr<ScriptedPlugin> plugin(const QString& id, ScriptedPlugin::Step apply = {},
                                              QStringList needs = {}, QStringList provides = {}) {
    return std::make_shared<ScriptedPlugin>(id, std::move(apply), std::move(needs), std::move(provides));
}

// Takes the text by value, so the coroutine frame owns it whatever happens to the caller's string.
inline QCoro::Task<ToolResult> succeedWith(QString text) {
    co_return ToolResult::success(text);
}

// A tool that answers its own description, to tell two tools of one name apart.
inline AgentTool namedTool(QString name, QString description) {
    AgentTool tool;
    tool.name = name;
    tool.description = description;
    tool.handler = [description](Json) { return succeedWith(description); };
    return tool;
}

// A kernel over a fresh folder and its own tool registry.
class KernelFixture : public ::testing::Test {
protected:
    void SetUp() override { folder = freshFolder("kernel"); }

    // A second call keeps the folder and the registry, so the new kernel starts over what the
    // earlier one left there.
    std::shared_ptr<PluginKernel> newKernel() {
        kernel = std::make_shared<PluginKernel>(std::make_shared<FileKernelPersistence>(folder), tools);
        return kernel;
    }

    void boot(QList<std::shared_ptr<Plugin>> plugins = {}, RuntimeProfile profile = {}) {
        // A kernel already made with newKernel() is kept, so a test can get hold of it before
        // booting.
        if (!kernel)
            newKernel();
        run(kernel->boot(std::move(plugins), std::move(profile)));
    }

    // Needs a kernel from boot() or newKernel(); the pointer is not checked here.
    Json mount(const QString& id, const QString& source = QStringLiteral("runtime")) {
        return run(kernel->mount(id, source));
    }
    Json unmount(const QString& id, const QString& reason = QStringLiteral("user")) {
        return run(kernel->unmount(id, reason));
    }

    QList<KernelEvent> events() { return run(kernel->replay()); }
    QStringList topics() {
        QStringList list;
        for (const KernelEvent& e : events())
            list.append(e.topic);
        return list;
    }

    QString folder;
    ToolRegistry tools;
    // Declared after the registry it is given, so the fixture lets go of the kernel first.
    std::shared_ptr<PluginKernel> kernel;
};

inline QString errorOf(const Json& reply) {
    return textAt(reply, "error");
}

}  // namespace pavlune::test
