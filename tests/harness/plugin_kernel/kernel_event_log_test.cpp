/*
 * Checks the kernel's event log, the bus that delivers events to subscribers, the seams whose
 * calls and provider changes are logged, and the file storage beneath. An emitted event takes the
 * next sequence number, goes to the subscribers and is then queued as one JSON line; reading the
 * log writes out the queue first. The fixture tests call boot() before using the kernel, and that
 * logs an event of its own, so in a fresh folder the test's own events start at 2. The bus and the
 * storage are also tested alone, without a kernel.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>

#include "test_plugins.h"

namespace pavlune::test {
namespace {

QList<qint64> seqs(const QList<KernelEvent>& events) {
    QList<qint64> list;
    for (const KernelEvent& e : events)
        list.append(e.seq);
    return list;
}

using EventLogTest = KernelFixture;

TEST_F(EventLogTest, AFreshFolderStartsAtOneWithAWellFormedLine) {
    boot();
    const QList<KernelEvent> logged = events();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged[0].seq, 1);
    EXPECT_EQ(logged[0].topic, "kernel.boot");
    EXPECT_EQ(logged[0].data, (Json{{"profile", ""}, {"mode", "standard"}, {"builtin", 0}}));
    // Milliseconds, three more digits only when there are microseconds, no zone.
    static const QRegularExpression localTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)");
    EXPECT_TRUE(localTime.match(logged[0].ts).hasMatch()) << logged[0].ts.toStdString();

    // The raw line is read because parsed events would not show the order of the keys in the file.
    const QByteArray line = fileBytes(folder + "/kernel_events.jsonl").split('\n').first();
    EXPECT_TRUE(line.startsWith(R"({"seq":1,"topic":"kernel.boot","source":"kernel","ts":")"))
        << line.toStdString();
}

TEST_F(EventLogTest, ANewKernelContinuesAfterTheLargestSeqWhateverTheLineOrder) {
    // Mixes line endings, blank lines, text that is not JSON, an array, a line ended by a bare \r
    // and a last line with no ending at all. The new kernel has to number its events past the
    // largest seq, 41, although the last line holds a smaller one.
    writeFile(folder + "/kernel_events.jsonl",
              "{\"seq\":5,\"topic\":\"a\",\"source\":\"s\",\"ts\":\"t\",\"data\":{}}\n"
              "\n"
              "   \r\n"
              "{\"seq\":41,\"topic\":\"b\",\"source\":\"s\",\"ts\":\"t\",\"data\":{}}\r\n"
              "not json at all\n"
              "[1,2,3]\n"
              "{\"topic\":\"no-seq\",\"data\":[1]}\r"
              "{\"seq\":7.9,\"topic\":\"c\",\"source\":null}");

    boot();

    const QList<KernelEvent> logged = events();
    // The log comes back in file order, not sorted. Unusable lines vanish, a missing seq reads as
    // 0, and 7.9 is cut to 7. The boot event gets 41 + 1 = 42 and stays separate from the
    // unterminated line before it.
    EXPECT_EQ(seqs(logged), (QList<qint64>{5, 41, 0, 7, 42}));
    EXPECT_EQ(logged[2].topic, "no-seq");
    EXPECT_EQ(logged[2].data, Json::object());
    EXPECT_EQ(logged[3].source, "");
    EXPECT_EQ(logged[4].topic, "kernel.boot");
    // Without fromSeq the seq-less line is kept; from 1 on it is not.
    EXPECT_EQ(seqs(run(kernel->replay(1))), (QList<qint64>{5, 41, 7, 42}));
    EXPECT_EQ(seqs(run(kernel->replay(std::nullopt, QStringLiteral("b")))), (QList<qint64>{41}));
}

TEST(KernelEventBusTest, DeliversByTopicAndStarSkippingAThrowingHandler) {
    KernelEventBus bus;
    QStringList heard;
    // Subscription ids count up from 1 across all topics, and "*" shares the same count.
    const qint64 first = bus.on("*", [&heard](const KernelEvent& e) { heard << "star:" + e.topic; });
    const qint64 second = bus.on("x", [](const KernelEvent&) { throw std::runtime_error("bad subscriber"); });
    const qint64 third =
        bus.on("x", [&heard](const KernelEvent& e) { heard << "x:" + QString::number(e.seq); });
    EXPECT_EQ((QList<qint64>{first, second, third}), (QList<qint64>{1, 2, 3}));

    // Handlers run in the order they subscribed, star or not. The second one throws, yet the third
    // still receives event 7 and the caller sees no exception.
    bus.emitEvent("x", "src", Json{{"k", 1}}, 7);
    bus.emitEvent("y", "src", Json::object(), 8);
    EXPECT_EQ(heard, (QStringList{"star:x", "x:7", "star:y"}));

    // Removing an unknown id does nothing. Of three subscriptions two remain, and the next one
    // gets 4, so the id just freed is not given out again.
    bus.off(99);
    bus.off(first);
    EXPECT_EQ(bus.subscriptionCount(), 2u);
    EXPECT_EQ(bus.on("z", [](const KernelEvent&) {}), 4);
}

TEST(KernelEventBusTest, ChangesDuringADeliveryWaitForTheNextOne) {
    KernelEventBus bus;
    int late = 0;
    int removed = 0;
    qint64 victim = 0;
    // Captures by reference because victim gets its id only after this handler is subscribed; a
    // copy would hold 0 and remove nothing.
    bus.on("t", [&](const KernelEvent&) {
        bus.on("t", [&late](const KernelEvent&) { ++late; });
        bus.off(victim);
    });
    victim = bus.on("t", [&removed](const KernelEvent&) { ++removed; });
    bus.emitEvent("t", "s", Json::object(), 1);
    // The set of handlers is fixed when delivery starts: the one added midway is not called, and
    // the one removed midway is still called this once.
    EXPECT_EQ(late, 0);
    EXPECT_EQ(removed, 1);
}

TEST_F(EventLogTest, ASubscribersOwnEventIsLoggedBeforeTheOneItHeard) {
    boot();
    kernel->registerPlugin(plugin("p.observer", [](PluginContext c) -> QCoro::Task<> {
        // Emits from inside a delivery, while plugin.mounted is still being handed round and has
        // not reached the log.
        c.on("plugin.mounted", [c](KernelEvent e) {
            c.kernel()->emitEvent("observer.saw", "p.observer", Json{{"seq", e.seq}});
        });
        co_return;
    }));
    kernel->registerPlugin(plugin("p.next"));
    mount("p.observer");
    mount("p.next");

    const QList<KernelEvent> logged = events();
    ASSERT_GE(logged.size(), 2);
    const KernelEvent& saw = logged[logged.size() - 2];
    const KernelEvent& mounted = logged.back();
    EXPECT_EQ(saw.topic, "observer.saw");
    EXPECT_EQ(mounted.topic, "plugin.mounted");
    // The outer event took its number before its handlers ran, so the nested one is numbered one
    // higher yet stands one line earlier. Readers of the log cannot rely on seq rising from line
    // to line.
    EXPECT_EQ(saw.seq, mounted.seq + 1);
    EXPECT_EQ(saw.data, (Json{{"seq", mounted.seq}}));
}

TEST_F(EventLogTest, InvokeAndSetProviderRefuseAndReport) {
    boot();
    kernel->registerPlugin(plugin("p.store", [](PluginContext c) -> QCoro::Task<> {
        c.seam("core/storage", "storage");
        // The first provider offered becomes the active one, so the calls below reach "disk" until
        // setProvider changes that.
        c.provideSeamProvider("core/storage", "disk", "on disk",
                              [](QString method, Json args) -> QCoro::Task<Json> {
                                  if (method == "explode")
                                      throw std::runtime_error("disk gone");
                                  co_return Json{{"ok", method == "get"}, {"echo", args}};
                              });
        c.provideSeamProvider("core/storage", "memory", "in memory", [](QString, Json) -> QCoro::Task<Json> {
            co_return Json{{"ok", true}, {"from", "memory"}};
        });
        c.consumeSeam("core/storage", "p.reader");
        co_return;
    }));
    mount("p.store");

    Json reply = run(kernel->invoke("core/storage", "get", Json{{"k", "v"}}));
    EXPECT_EQ(reply, (Json{{"ok", true},
                           {"seam", "core/storage"},
                           {"provider", "disk"},
                           {"method", "get"},
                           {"result", {{"ok", true}, {"echo", {{"k", "v"}}}}}}));
    // The outer ok says that the call went through, not that the provider succeeded. For "put" the
    // provider itself answers ok false, and only the logged event's ok carries that.
    reply = run(kernel->invoke("core/storage", "put", Json::object()));
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(events().back().data,
              (Json{{"seam", "core/storage"}, {"provider", "disk"}, {"method", "put"}, {"ok", false}}));

    // Remembered to show that none of the failures below, not even the provider that throws, uses
    // up a sequence number.
    const qint64 seq = kernel->eventSeq();
    EXPECT_EQ(errorOf(run(kernel->invoke("core/storage", "explode", Json::object()))),
              "接缝调用失败：disk gone");
    EXPECT_EQ(errorOf(run(kernel->invoke("core/none", "get", Json::object()))), "接缝 core/none 不存在");
    EXPECT_EQ(errorOf(kernel->setProvider("core/none", "disk")), "接缝 core/none 不存在");
    reply = kernel->setProvider("core/storage", "cloud");
    EXPECT_EQ(errorOf(reply), "接缝 core/storage 无 provider cloud");
    EXPECT_EQ(reply["available"], (Json{"disk", "memory"}));
    EXPECT_EQ(kernel->eventSeq(), seq);

    reply = kernel->setProvider("core/storage", "memory");
    EXPECT_EQ(reply, (Json{{"ok", true},
                           {"seam", "core/storage"},
                           {"previous", "disk"},
                           {"active", "memory"},
                           {"affected_consumers", {"p.reader"}}}));
    EXPECT_EQ(events().back().topic, "seam.provider_changed");
    EXPECT_EQ(events().back().data["from"], "disk");
    EXPECT_EQ(textAt(run(kernel->invoke("core/storage", "get", Json::object()))["result"], "from"), "memory");

    // Unmounting takes both providers away but leaves the seam and its definition, so the error
    // speaks of no active provider instead of a seam that does not exist.
    unmount("p.store");
    EXPECT_EQ(errorOf(run(kernel->invoke("core/storage", "get", Json::object()))),
              "接缝 core/storage 未激活任何 provider（绝不伪造执行）");
    EXPECT_EQ(kernel->seamsJson()[0]["definition"], "storage");
}

TEST_F(EventLogTest, AnUnregisteredActiveProviderHandsOverToTheFirstRemaining) {
    boot();
    for (const char* id : {"p.a", "p.b"}) {
        kernel->registerPlugin(plugin(id, [id](PluginContext c) -> QCoro::Task<> {
            // No plugin here defines the seam "s"; offering a provider is enough to make it appear
            // in seamsJson().
            c.provideSeamProvider("s", id, "", [id](QString, Json) -> QCoro::Task<Json> {
                co_return Json{{"ok", true}, {"by", id}};
            });
            co_return;
        }));
        mount(id);
    }
    unmount("p.a");
    EXPECT_EQ(kernel->seamsJson()[0]["active_provider"], "p.b");
}

TEST_F(EventLogTest, SearchIgnoresCaseOverTopicKeysAndValues) {
    boot();
    // The boot event holds number 1, so these three are 2, 3 and 4.
    kernel->emitEvent("Chat.Turn", "t", Json{{"text", "Hello"}});
    kernel->emitEvent("other", "t", Json{{"UserName", "x"}});
    kernel->emitEvent("other", "t", Json{{"k", "ÄRGER"}});

    const auto found = [this](const QString& query) {
        QStringList list;
        for (const KernelEvent& e : run(kernel->search(query)))
            list << e.topic + ":" + QString::number(e.seq);
        return list;
    };
    EXPECT_EQ(found("chat.TURN"), QStringList{"Chat.Turn:2"});
    EXPECT_EQ(found("HELLO"), QStringList{"Chat.Turn:2"});
    // Matches a key of the data, not a value.
    EXPECT_EQ(found("username"), QStringList{"other:3"});
    // Case is ignored beyond ASCII too: "ärger" finds "ÄRGER".
    EXPECT_EQ(found("ärger"), QStringList{"other:4"});
    // An empty query matches everything, the boot event included.
    EXPECT_EQ(found("").size(), 4);
}

TEST_F(EventLogTest, TextThatIsNotUtf8IsKeptWithReplacementCharacters) {
    boot();
    // Neither byte can occur in UTF-8. Each becomes one U+FFFD, and the text around them is kept,
    // so bad input does not cost the event.
    kernel->emitEvent("bytes", "t", Json{{"text", std::string("ok \xff\xfe end")}});
    const KernelEvent logged = events().back();
    EXPECT_EQ(logged.topic, "bytes");
    EXPECT_EQ(textAt(logged.data, "text"), QString::fromUtf8("ok \xef\xbf\xbd\xef\xbf\xbd end"));
}

TEST_F(EventLogTest, ForkIsOneEventAndReadsWaitForQueuedLines) {
    boot();
    // The starting number is recorded as given, even though only event 1 exists at this point. The
    // return value is the number of the fork event itself.
    const qint64 seq = kernel->fork(3);
    EXPECT_EQ(seq, kernel->eventSeq());
    // Nothing has run the event loop since: the read itself writes the queue first.
    const KernelEvent last = events().back();
    EXPECT_EQ(last.seq, seq);
    EXPECT_EQ(last.topic, "session.fork");
    EXPECT_EQ(last.data, (Json{{"from_seq", 3}}));
}

TEST(FileKernelPersistenceTest, ConfigIsReplacedWholeAndReadLeniently) {
    // The nested path is chosen so that the first write has to create its folders; reading before
    // that gives an empty object.
    const QString folder = freshFolder("persistence") + "/nested/kernel";
    FileKernelPersistence persistence(folder);
    EXPECT_EQ(run(persistence.readConfig()), Json::object());

    run(persistence.writeConfig(Json{{"a", 1}}));
    run(persistence.writeConfig(Json{{"b", 2}}));
    EXPECT_EQ(run(persistence.readConfig()), (Json{{"b", 2}}));
    // A temporary file left here would mean that the write had not been completed by moving it
    // into place.
    EXPECT_FALSE(QFile::exists(folder + "/kernel_config.json.tmp"));

    // Valid JSON that is not an object is treated like broken JSON: both read as an empty
    // configuration, without an error.
    writeFile(folder + "/kernel_config.json", "[1,2]");
    EXPECT_EQ(run(persistence.readConfig()), Json::object());
    writeFile(folder + "/kernel_config.json", "{broken");
    EXPECT_EQ(run(persistence.readConfig()), Json::object());
}

TEST(FileKernelPersistenceTest, QueuedLinesAreWrittenInOrderOnTheNextTurn) {
    const QString folder = freshFolder("persistence");
    FileKernelPersistence persistence(folder);
    // Appending only queues the line. The file must not exist until the event loop has run, and by
    // the time it is seen it has to hold both lines.
    persistence.appendEvent(Json{{"seq", 1}});
    persistence.appendEvent(Json{{"seq", 2}});
    EXPECT_FALSE(QFile::exists(folder + "/kernel_events.jsonl"));
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(folder + "/kernel_events.jsonl"); }));
    EXPECT_EQ(fileBytes(folder + "/kernel_events.jsonl"), "{\"seq\":1}\n{\"seq\":2}\n");
}

}  // namespace
}  // namespace pavlune::test
