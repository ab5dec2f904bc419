// The process's backend and store end with the program, in order: the work the backend's own threads
// still do in the data folder is done before the store goes, and the store's queued writes land. The
// program is this test program, started again for the one test below that acts only there; the
// address sanitizer's run shows any use of the store after it has gone.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <string>

#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

const char* const kChildDocuments = "PAVLUNE_PROCESS_END_DOCUMENTS";
constexpr int kChildLimitMs = 180000;
// A knowledge file this large takes longer to write and sync than the program takes to end.
constexpr size_t kLargeKey = size_t(32) << 20;

// The program whose end is checked: only when started by the test below.
TEST(ProcessEndChild, EndsWhileItsWritesAreUnderWay) {
    const QString documents = qEnvironmentVariable(kChildDocuments);
    if (documents.isEmpty())
        GTEST_SKIP() << "runs only as the child of the process end test";
    // This program's home goes when it ends; its documents folder leads to the test's own.
    const QString ownDocuments = QDir::homePath() + "/Documents";
    ASSERT_TRUE(QDir(ownDocuments).removeRecursively());
    ASSERT_TRUE(QFile::link(documents, ownDocuments));
    EmbeddedBackend* backend = run(EmbeddedBackend::instance());
    ASSERT_EQ(run(backend->dispatch("knowledge_base", {{"action", "list"}})).reply["ok"], true);
    // Neither is waited for: the program ends while the knowledge file is written on the knowledge
    // base's own thread and the record waits in the store's queue.
    backend->dispatch("knowledge_base", {{"action", "update"}, {"id", "kb"}, {"name", "新名"}});
    HarnessStore::instance().queueInsert("turns", {{"text", "最后一条"}});
}

TEST(ProcessEndTest, WhatTheProcessBackendAndStoreStillWriteWhenTheProgramEndsLands) {
    const QString documents = test::freshFolder("documents");
    const QString data = documents + "/pavlune_harness";
    const Json knowledge = {{"version", 1},
                            {"libraries", {{{"id", "kb"}, {"name", "旧名"}}}},
                            {"documents", Json::array()},
                            {"chunks", Json::array()},
                            {"kept", std::string(kLargeKey, 'k')}};
    test::writeFile(data + "/knowledge_base.json", QByteArray::fromStdString(knowledge.dump()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildDocuments, documents);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ProcessEndChild.EndsWhileItsWritesAreUnderWay"});
    ASSERT_TRUE(child.waitForFinished(kChildLimitMs));
    const std::string output = child.readAll().toStdString();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(child.exitCode(), 0) << output;
    ASSERT_NE(output.find("[       OK ] ProcessEndChild.EndsWhileItsWritesAreUnderWay"), std::string::npos)
        << output;

    const Json written = parseJson(test::fileBytes(data + "/knowledge_base.json"));
    EXPECT_EQ(written["libraries"][0]["name"], std::string("新名"));
    EXPECT_EQ(written["kept"].get_ref<const std::string&>().size(), kLargeKey);
    const Json turns = parseJson(test::fileBytes(data + "/turns.json"));
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns.back()["text"], std::string("最后一条"));
}

}  // namespace
