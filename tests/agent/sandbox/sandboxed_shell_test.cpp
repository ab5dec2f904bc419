/*
 * Drives SandboxedShell from contract loading to the reply of its worker process. An operation
 * first waits for the contract, then passes the gates for declaration, backend and capabilities,
 * and only then reaches a worker. Refusals arrive as RefusalError, failures while running as a
 * result with ok false, and a worker that cannot start as std::runtime_error. Most tests build
 * their own shell with an inline contract, and several replace the worker by a shell script to
 * force timeouts, deaths and odd replies.
 */
#include "agent/sandbox/sandboxed_shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <csignal>

#include "harness/core/signal_wait.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// Takes the document by value so that the coroutine frame owns it. A parse error is thrown inside
// the task and surfaces where the task is awaited, like a failed load.
QCoro::Task<CubeContract> parsed(Json document) {
    co_return CubeContract::parse(document);
}

SandboxedShell::ContractLoader loaderOf(const char* document) {
    // Parsed once and captured by value, so the loader can be called again and does not depend on
    // the caller's text.
    const Json parsedDocument = Json::parse(document);
    return [parsedDocument] { return parsed(parsedDocument); };
}

// The refusal of one operation; fails the test when the operation is not refused.
RefusalError refusalOf(SandboxedShell& shell, const QString& cube, const Json& args = Json::object()) {
    try {
        const SandboxResult result = run(shell.exec(cube, args));
        ADD_FAILURE() << cube.toStdString() << " was not refused: " << result.toJson().dump();
    } catch (const RefusalError& refusal) {
        return refusal;
    }
    // The failure is already recorded; this only gives the caller a value whose code matches none
    // of the expected ones.
    return RefusalError("none", "");
}

// Each entry aims at one stage. "sql_query" leaves out localDB and "declared_only" has no
// implementation, so both pass the contract gates and are refused later; "shouting" shows that
// backend names are case-sensitive.
constexpr const char* kGatedContract = R"({
    "cubes": {
        "eval_expression": {"requires": ["isolatedExec", "safeEval"]},
        "run_test": {},
        "file_read": {"requires": ["fsRead"]},
        "sql_query": {"requires": ["isolatedExec"]},
        "declared_only": {},
        "shouting": {"backend": "ISOLATE"},
        "gpu": {"requires": ["isolatedExec", "gpu", "safeEval", "net", "gpu"]},
        "gpu_degraded": {"requires": ["gpu"], "allowDegrade": true}
    }
})";

}  // namespace

TEST(SandboxedShellTest, ProcessRunnerEvaluatesAndSelfTestsInAWorker) {
    SandboxedShell& shell = SandboxedShell::instance();
    EXPECT_EQ(&shell, &SandboxedShell::instance());

    // "code" wins over "expression": the result is 3, not 9. The calls below show that "text" and
    // "expression" work on their own.
    const SandboxResult sum = run(shell.exec("eval_expression", {{"code", "1+2"}, {"expression", "9"}}));
    EXPECT_EQ(sum.toJson().dump(),
              R"({"ok":true,"stdout":"3","error":null,"cube":"eval_expression","degraded":false})");
    // Asked after an operation, since the names are there only once a contract has loaded.
    EXPECT_EQ(shell.cubeNames(), QStringList({"eval_expression", "run_test", "file_read", "sql_query"}));

    EXPECT_EQ(run(shell.exec("eval_expression", {{"text", "[1, 'a']"}})).stdoutText, "[\n  1,\n  \"a\"\n]");

    const SandboxResult selfTest = run(shell.exec("run_test"));
    EXPECT_TRUE(selfTest.ok);
    EXPECT_TRUE(selfTest.stdoutText.startsWith("内置沙箱自测：全部通过 (7/7)\n  ✓ 算术 1+2*3==7"));
    EXPECT_EQ(selfTest.cube, "run_test");

    // An error in evaluation is not thrown to the caller; it comes back as a result with ok false
    // and the text in error.
    const SandboxResult failure = run(shell.exec("eval_expression", {{"expression", "5 % 0"}}));
    EXPECT_FALSE(failure.ok);
    EXPECT_EQ(failure.stdoutText, "");
    EXPECT_TRUE(failure.error.value_or("").startsWith("执行异常: "))
        << failure.error.value_or("").toStdString();
    EXPECT_EQ(failure.cube, "eval_expression");

    // Without arguments the expression is empty, which is refused and therefore thrown.
    const RefusalError empty = refusalOf(shell, "eval_expression");
    EXPECT_EQ(empty.toString(), "Refusal[empty]: 表达式为空");
    EXPECT_EQ(refusalOf(shell, "eval_expression", {{"code", "__import__('os')"}}).code(), "ident");
    // The shipped contract asks for isolatedExec and localDB; only the one that is not supplied is
    // named.
    EXPECT_EQ(
        refusalOf(shell, "sql_query").toString(),
        "Refusal[capability-missing]: 操作 sql_query 所需能力未供给：localDB。拒绝执行（零执行、零暂存）。"
        "若确需降级，请在契约显式 allowDegrade: true。");
}

TEST(SandboxedShellTest, GatesAndWorkerRefusals) {
    SandboxedShell shell(loaderOf(kGatedContract));
    struct Case {
        const char* cube;
        const char* code;
        const char* message;
        bool degraded;
    };
    // For "gpu" the message lists what is missing in declared order and keeps the repeat:
    // isolatedExec and safeEval drop out, leaving "gpu, net, gpu". allowDegrade changes the code
    // and sets the degraded flag, but the operation is still refused.
    const Case cases[] = {
        {"shell", "unknown-cube",
         "契约未声明该操作，拒绝执行（零执行）。如需启用请在 cube_schema.json 声明。", false},
        {"shouting", "unsupported-backend",
         "操作 shouting 要求后端 \"ISOLATE\"，本构建仅内置 isolate 后端，拒绝执行。", false},
        {"gpu", "capability-missing",
         "操作 gpu 所需能力未供给：gpu, net, gpu。拒绝执行（零执行、零暂存）。若确需降级，请在契约显式 "
         "allowDegrade: true。",
         false},
        {"gpu_degraded", "capability-missing-degraded",
         "能力缺失 gpu；已显式 allowDegrade，但本构建不静默执行未授权操作。", true},
        {"declared_only", "unknown-cube", "未实现的操作: declared_only", false},
        {"sql_query", "capability-missing", "localDB 能力未供给", false},
    };
    for (const Case& c : cases) {
        const RefusalError refusal = refusalOf(shell, c.cube);
        EXPECT_EQ(refusal.code(), c.code) << c.cube;
        EXPECT_EQ(refusal.message(), QString::fromUtf8(c.message)) << c.cube;
        EXPECT_EQ(refusal.degraded(), c.degraded) << c.cube;
    }
    // The shell stays usable after a series of refusals.
    EXPECT_EQ(run(shell.exec("run_test")).ok, true);
}

TEST(SandboxedShellTest, ContractWideAllowDegradeStillRunsNothing) {
    // The operation has no flag of its own, so the contract-wide one must lead to the same
    // degraded refusal.
    SandboxedShell shell(loaderOf(R"({"allowDegrade": true, "cubes": {"run_test": {"requires": ["net"]}}})"));
    const RefusalError refusal = refusalOf(shell, "run_test");
    EXPECT_EQ(refusal.code(), "capability-missing-degraded");
    EXPECT_TRUE(refusal.degraded());
    EXPECT_EQ(
        refusal.toJson().dump(),
        R"({"refusal":true,"code":"capability-missing-degraded","message":"能力缺失 net；已显式 allowDegrade，但本构建不静默执行未授权操作。","degraded":true})");
}

TEST(SandboxedShellTest, FileReadStaysInsideTheDataFolderSandbox) {
    const QString root = HarnessStore::instance().sub("sandbox");
    writeFile(root + "/notes/hello.txt", "你好，沙箱\n");
    // The byte 0xE9 opens a three-byte UTF-8 sequence. Here a space breaks it off, in cut.txt the
    // file ends right after it, and both must be reported as errors instead of being returned with
    // replacement characters.
    writeFile(root + "/latin1.txt", "caf\xe9 au lait");
    writeFile(root + "/cut.txt", "caf\xe9");
    const QString outside = test::freshFolder("outside") + "/secret.txt";
    writeFile(outside, "secret");
    // Asserted, because without the links the escape cases below would test nothing. One link is a
    // file and the other a folder, so links have to be followed in any segment of a path.
    ASSERT_TRUE(QFile::link(outside, root + "/escape.txt"));
    ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), root + "/escape_dir"));

    SandboxedShell shell(loaderOf(kGatedContract));
    // A ".." is allowed as long as the resolved path stays inside the root.
    const SandboxResult read = run(shell.exec("file_read", {{"path", "notes/../notes/hello.txt"}}));
    EXPECT_EQ(read.toJson().dump(),
              R"({"ok":true,"stdout":"你好，沙箱\n","error":null,"cube":"file_read","degraded":false})");
    // "name" is accepted when "path" is absent.
    EXPECT_EQ(run(shell.exec("file_read", {{"name", "notes/hello.txt"}})).stdoutText, "你好，沙箱\n");

    for (const char* name : {"latin1.txt", "cut.txt"}) {
        const SandboxResult notUtf8 = run(shell.exec("file_read", {{"path", name}}));
        EXPECT_FALSE(notUtf8.ok) << name;
        EXPECT_TRUE(notUtf8.error.value_or("").startsWith("执行异常: ")) << name;
    }

    // The root itself (".") is refused like a path outside it, and a folder counts as not found.
    // Messages quote the path as it was asked for, so they do not reveal where a link leads.
    const std::pair<Json, QString> refusals[] = {
        {Json::object(), "empty-path|未提供可读文件路径"},
        {{{"path", "  \t"}}, "empty-path|未提供可读文件路径"},
        {{{"path", "../pavlune_harness/sandbox_policy.json"}},
         "path-traversal|拒绝访问沙箱根之外的路径：../pavlune_harness/sandbox_policy.json（仅允许 sandbox/ "
         "内相对路径）。"},
        {{{"path", "notes/../../x"}},
         "path-traversal|拒绝访问沙箱根之外的路径：notes/../../x（仅允许 sandbox/ 内相对路径）。"},
        {{{"path", "."}}, "path-traversal|拒绝访问沙箱根之外的路径：.（仅允许 sandbox/ 内相对路径）。"},
        {{{"path", u8(outside)}},
         "path-traversal|拒绝访问沙箱根之外的路径：" + outside + "（仅允许 sandbox/ 内相对路径）。"},
        {{{"path", "escape.txt"}},
         "path-traversal|拒绝访问沙箱根之外的路径：escape.txt（仅允许 sandbox/ 内相对路径）。"},
        {{{"path", "escape_dir/secret.txt"}},
         "path-traversal|拒绝访问沙箱根之外的路径：escape_dir/secret.txt（仅允许 sandbox/ 内相对路径）。"},
        {{{"path", "missing.txt"}}, "not-found|沙箱内无此文件：missing.txt"},
        {{{"path", "notes"}}, "not-found|沙箱内无此文件：notes"},
    };
    for (const auto& [args, expected] : refusals) {
        const RefusalError refusal = refusalOf(shell, "file_read", args);
        EXPECT_EQ(refusal.code() + "|" + refusal.message(), expected) << args.dump();
    }
}

TEST(SandboxedShellTest, WatchdogKillsAWorkerThatRunsTooLong) {
    const QString pidFile = test::freshFolder("worker") + "/pid";
    SandboxedShell shell(loaderOf(kGatedContract));
    // exec keeps the process id, so the number written by the shell is that of the sleeping
    // process the watchdog has to end. The limit of 1000ms lies far below the 30 seconds of sleep.
    shell.setWorkerLaunch({"/bin/sh", {"-c", "echo $$ > '" + pidFile + "'; exec sleep 30"}, 1000ms});

    const RefusalError refusal = refusalOf(shell, "eval_expression", {{"code", "1"}});
    EXPECT_EQ(refusal.toString(), "Refusal[timeout]: 沙箱执行超时（5s 看门狗），已终止执行体。");
    EXPECT_FALSE(refusal.degraded());

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    // Must stop the test on 0 or less, because kill would then address a process group instead of
    // the worker.
    ASSERT_GT(pid, 0);
    errno = 0;
    // Signal 0 only probes. ESRCH means that the process is gone and has been reaped as well,
    // since a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

std::vector<qint64> pidsIn(const QString& path) {
    QFile file(path);
    std::vector<qint64> pids;
    // A missing file gives an empty list, which lets callers poll before the first worker has
    // written.
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // echo ends each line with a newline, so the split leaves an empty last piece.
            if (!line.trimmed().isEmpty())
                pids.push_back(line.trimmed().toLongLong());
        }
    }
    return pids;
}

TEST(SandboxedShellTest, OneWorkerServesOperationsInTurnAndAKilledOneIsReplaced) {
    const QString folder = test::freshFolder("workers");
    const QString pids = folder + "/pids";
    // The real worker next to the test binary; later launches exec it, so it keeps the process id
    // noted by the script.
    const QString worker = QCoreApplication::applicationDirPath() + "/" + WorkerLaunch::kWorkerName;
    // Each worker notes its process id; the first one takes its request and never answers.
    const QString script = "echo $$ >> '" + pids + "'; if [ ! -e '" + folder + "/hung' ]; then touch '" +
                           folder + "/hung'; read line; exec sleep 30; fi; exec '" + worker + "'";
    SandboxedShell shell(loaderOf(kGatedContract));
    shell.setWorkerLaunch({"/bin/sh", {"-c", script}});

    // The task runs up to its first wait without being awaited, so the worker can be watched and
    // killed while the request is open.
    QCoro::Task<SandboxResult> hung = shell.exec("eval_expression", {{"code", "1+1"}});
    // Waits for the marker as well as the id: killed before the marker exists, the first worker
    // would leave the next one to hang too.
    ASSERT_TRUE(test::spinUntil([&] { return pidsIn(pids).size() == 1 && QFile::exists(folder + "/hung"); }));
    ASSERT_EQ(::kill(pid_t(pidsIn(pids).at(0)), SIGKILL), 0);
    try {
        // The worker's death must end the pending operation with a refusal rather than leave it
        // waiting for the watchdog.
        run(std::move(hung));
        ADD_FAILURE() << "a killed worker answered";
    } catch (const RefusalError& refusal) {
        EXPECT_EQ(refusal.toString(), "Refusal[bad-message]: 沙箱返回了无法解析的消息");
    }

    EXPECT_EQ(run(shell.exec("eval_expression", {{"code", "2+3"}})).stdoutText, "5");
    // A refusal must not cost the worker its life; the count below would otherwise exceed two.
    EXPECT_EQ(refusalOf(shell, "sql_query").code(), "capability-missing");
    EXPECT_EQ(refusalOf(shell, "file_read", {{"path", "missing.txt"}}).code(), "not-found");
    EXPECT_EQ(run(shell.exec("eval_expression", {{"code", "2*3"}})).stdoutText, "6");
    ASSERT_EQ(pidsIn(pids).size(), 2u) << "one worker served every operation after the killed one";

    // A worker that dies between operations is replaced by the next one.
    const qint64 second = pidsIn(pids).at(1);
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    ASSERT_TRUE(test::spinUntil([&] { return test::processGone(second); }));
    // Gives pending events a turn after the process is gone, before the next operation is sent.
    test::spin();
    EXPECT_EQ(run(shell.exec("eval_expression", {{"code", "7-2"}})).stdoutText, "5");
    // The killed one, the one that died while idle and its replacement.
    EXPECT_EQ(pidsIn(pids).size(), 3u);
}

TEST(SandboxedShellTest, RepliesThatAreNotResultsAndWorkersThatCannotStart) {
    SandboxedShell shell(loaderOf(kGatedContract));
    // Valid JSON that is not an object, text that is not JSON and an exit without output all count
    // as the same bad message. In the last case only the first line is the reply, and the string
    // "true" does not set degraded.
    const std::pair<const char*, const char*> replies[] = {
        {"echo '[1,2]'", "bad-message|沙箱返回了无法解析的消息"},
        {"echo 'not json'", "bad-message|沙箱返回了无法解析的消息"},
        {"exit 3", "bad-message|沙箱返回了无法解析的消息"},
        {"echo '{\"refusal\":true,\"code\":\"own\",\"message\":\"m\",\"degraded\":\"true\"}'; echo "
         "'{\"ok\":true}'",
         "own|m"},
    };
    for (const auto& [script, expected] : replies) {
        shell.setWorkerLaunch({"/bin/sh", {"-c", script}});
        const RefusalError refusal = refusalOf(shell, "run_test");
        EXPECT_EQ(refusal.code() + "|" + refusal.message(), QString::fromUtf8(expected)) << script;
        EXPECT_FALSE(refusal.degraded());
    }

    // Only a real boolean marks a refusal, so the string "true" leaves this a result; the number 5
    // becomes text and the absent cube becomes null.
    shell.setWorkerLaunch({"/bin/sh", {"-c", "echo '{\"refusal\":\"true\",\"ok\":true,\"stdout\":5}'"}});
    const SandboxResult lenient = run(shell.exec("run_test"));
    EXPECT_EQ(lenient.toJson().dump(),
              R"({"ok":true,"stdout":"5","error":null,"cube":null,"degraded":false})");

    // A program that cannot be started is a fault of the setup, not a decision on the operation,
    // so it must not appear as a refusal.
    shell.setWorkerLaunch({"/nonexistent/pavlune-sandbox-worker", {}});
    try {
        run(shell.exec("run_test"));
        ADD_FAILURE() << "a missing worker ran";
    } catch (const RefusalError& refusal) {
        ADD_FAILURE() << "start failure became a refusal: " << refusal.what();
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("沙箱执行体无法启动：")) << error.what();
    }
}

TEST(SandboxedShellTest, FailedLoadRefusesUntilALaterLoadSucceeds) {
    int loads = 0;
    SandboxedShell shell([&loads]() {
        ++loads;
        // The first load gets an array as its root, which parse rejects; each later one gets a
        // good contract.
        return parsed(loads == 1 ? Json::array() : Json::parse(kGatedContract));
    });
    EXPECT_TRUE(shell.cubeNames().isEmpty());

    const RefusalError refusal = refusalOf(shell, "run_test");
    EXPECT_EQ(refusal.code(), "no-contract");
    EXPECT_EQ(refusal.message(), "能力契约加载失败：CubeContractError: cube_schema.json 根节点不是对象");
    // The error stays readable on the shell with the same text the refused operation received.
    EXPECT_EQ(shell.loadError(), refusal.message());
    EXPECT_FALSE(shell.isLoaded());
    EXPECT_TRUE(shell.cubeNames().isEmpty());

    // A failed load is not remembered as final: the next operation loads again and then runs.
    EXPECT_TRUE(run(shell.exec("run_test")).ok);
    // Two loads for two operations also shows that neither the constructor nor cubeNames started
    // one.
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(shell.isLoaded());
    EXPECT_FALSE(shell.loadError().has_value());
    // Does nothing once a contract is loaded.
    run(shell.ensureLoaded());
    EXPECT_EQ(loads, 2);
}

TEST(SandboxedShellTest, OperationsArrivingDuringTheLoadWaitForIt) {
    QTimer gate;
    gate.setSingleShot(true);
    int loads = 0;
    SandboxedShell shell([&]() -> QCoro::Task<CubeContract> {
        ++loads;
        // Holds the load open until the timer fires, and the timer is not started before all
        // callers are waiting.
        co_await signalWithin(&gate, &QTimer::timeout);
        co_return CubeContract::parse(Json::parse(kGatedContract));
    });
    int changes = 0;
    QObject::connect(&shell, &SandboxedShell::changed, [&changes] { ++changes; });

    QCoro::Task<SandboxResult> first = shell.exec("eval_expression", {{"code", "1+1"}});
    // The load has begun by the time exec returns, so the next two calls join it instead of
    // starting their own.
    ASSERT_TRUE(shell.isLoading());
    QCoro::Task<SandboxResult> second = shell.exec("eval_expression", {{"code", "2+2"}});
    QCoro::Task<> ensured = shell.ensureLoaded();
    gate.start(0);

    // Awaited in reverse order to show that each answer belongs to its own request: 2+2 to the
    // second, 1+1 to the first.
    EXPECT_EQ(run(std::move(second)).stdoutText, "4");
    EXPECT_EQ(run(std::move(first)).stdoutText, "2");
    run(std::move(ensured));
    EXPECT_EQ(loads, 1);
    // Three callers share one load and see two signals in all.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(shell.isLoading());
}

TEST(SandboxResultTest, JsonAndTextForms) {
    // Booleans are strict, so "true" and 1 both read as false, while a number in a text field is
    // converted and a missing stdout is empty.
    const SandboxResult read = SandboxResult::fromJson({{"ok", "true"}, {"degraded", 1}, {"error", 3}});
    EXPECT_EQ(read.toJson().dump(), R"({"ok":false,"stdout":"","error":"3","cube":null,"degraded":false})");
    SandboxResult result;
    result.ok = true;
    result.stdoutText = "汉字ab";
    // Counts characters, not bytes: the text has 4 characters but takes 8 bytes in UTF-8.
    EXPECT_EQ(result.toString(), "SandboxResult(ok=true, degraded=false, stdout=4 chars)");

    const RefusalError refusal =
        RefusalError::fromJson({{"refusal", true}, {"code", "c"}, {"message", 5}, {"degraded", true}});
    EXPECT_EQ(refusal.toJson().dump(), R"({"refusal":true,"code":"c","message":"5","degraded":true})");
    EXPECT_STREQ(refusal.what(), "Refusal[c]: 5");
}
