/*
 * Drives a ComposerController over a real persona store and model registry, from typed text and
 * picked files to the sent signal. The fixture clears the two stored switches, loads the registry
 * and then builds the composer, whose sends it records in a list. Model choices made through the
 * composer or the registry show up in its chip label and its options. The transcription tests lead
 * it to a loopback HTTP server, through a stored gateway address or a scripted discovery answer.
 * The last test lays out the QML composer over the same persona and registry.
 */
#include "ui/composer/composer_controller.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/audio_transcribe_service.h"
#include "services/model_registry.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/probe_answerer.h"
#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Members are destroyed in reverse order, so the composer goes before the registry and the persona
// it was given as plain pointers. Keep them declared in this order.
class ComposerTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // A new composer takes its switches from the preferences, which outlast a test, so they
        // have to be cleared before make() builds one.
        QSettings().remove(ComposerController::kDeepThinkSetting);
        QSettings().remove(ComposerController::kSmartSearchSetting);
        registry = run(ModelRegistry::load(*store, secrets));
        composer = make();
        // This records the composer built here. One that a test makes later with make() adds
        // nothing to sends unless it is connected too.
        QObject::connect(composer.get(), &ComposerController::sent,
                         [this](const QString& text, bool deep, bool search) { sends << Sent{text, deep, search}; });
    }
    std::unique_ptr<ComposerController> make() {
        return std::make_unique<ComposerController>(&persona, registry.get());
    }
    QUrl file(const QString& name, const QByteArray& bytes) const {
        const QString path = test::freshFolder("pick") + "/" + name;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // The file is closed when out leaves scope, before the caller goes on with the URL, so the
        // bytes are on disk by then.
        return QUrl::fromLocalFile(path);
    }

    struct Sent {
        QString text;
        bool deepThink, smartSearch;
    };
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    PersonaStore persona{secrets};
    std::unique_ptr<ModelRegistry> registry;
    std::unique_ptr<ComposerController> composer;
    QList<Sent> sends;
};

}  // namespace

TEST_F(ComposerTest, BlanksAloneSendNothing) {
    composer->setText("   \n ");
    EXPECT_FALSE(composer->canSend());
    EXPECT_FALSE(composer->send());
    // A refused send leaves the field as typed, blanks included.
    EXPECT_EQ(composer->text(), "   \n ");
    EXPECT_TRUE(sends.isEmpty());
}

TEST_F(ComposerTest, SendHandsOverTheTrimmedTextAndClearsTheField) {
    QSignalSpy replaced(composer.get(), &ComposerController::textReplaced);
    composer->setText("  hello\nworld  ");
    EXPECT_TRUE(composer->canSend());
    EXPECT_TRUE(composer->send());
    ASSERT_EQ(sends.size(), 1);
    // Trimming takes off the outer blanks; the line break inside stays.
    EXPECT_EQ(sends[0].text, "hello\nworld");
    EXPECT_FALSE(sends[0].deepThink);
    EXPECT_EQ(composer->text(), "");
    // The text changed twice but is reported once: setText() and the clearing in send() do not
    // both emit this signal.
    EXPECT_EQ(replaced.count(), 1);
}

TEST_F(ComposerTest, AnAttachmentAloneCanBeSentAndIsClearedAfterwards) {
    composer->addFile(file("a.bin", "\x01\x02"));
    composer->addFile(file("b.txt", "bee"));
    composer->addFile(file("c.txt", "sea"));
    // Index 1 is b.txt. c.txt moves up into its place, and the payload below follows the remaining
    // order.
    composer->removeAttachment(1);
    ASSERT_EQ(composer->attachments().size(), 2);
    EXPECT_EQ(composer->attachments()[1].name, "c.txt");
    EXPECT_TRUE(composer->canSend());
    EXPECT_TRUE(composer->send());
    ASSERT_EQ(sends.size(), 1);
    EXPECT_TRUE(sends[0].text.startsWith("[附件] a.bin（未知类型，2 B）\n"));
    EXPECT_TRUE(sends[0].text.endsWith("[附件] c.txt（未知类型，3 B）\n--- 文件内容 ---\nsea\n--- 内容结束 ---"));
    EXPECT_TRUE(composer->attachments().isEmpty());
    // A file added with addFile() goes out as 未知类型, as the headers above show, while addPicture()
    // fills in the type.
    composer->addPicture(file("shot.png", "\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(composer->attachments()[0].mimeType, "image/png");
}

TEST_F(ComposerTest, SwitchesAreKeptInThePreferences) {
    composer->toggleDeepThink();
    EXPECT_TRUE(composer->deepThink());
    composer->setText("x");
    composer->send();
    EXPECT_TRUE(sends[0].deepThink);
    EXPECT_FALSE(sends[0].smartSearch);
    // The literal keys pin the names the values are stored under; a renamed key would lose the
    // choices already saved.
    EXPECT_TRUE(QSettings().value("pva.deepThink").toBool());
    EXPECT_FALSE(QSettings().value("pva.smartSearch").toBool());
    // Another composer, or the next start, reads them back.
    auto second = make();
    EXPECT_TRUE(second->deepThink());
    EXPECT_FALSE(second->smartSearch());
}

TEST_F(ComposerTest, ModelChipLabel) {
    EXPECT_TRUE(composer->modelIsEngine());
    QSignalSpy model(composer.get(), &ComposerController::modelChanged);
    run(composer->selectModel("kilo-free:particle-ai/particle-1:free"));
    EXPECT_FALSE(composer->modelIsEngine());
    EXPECT_GE(model.count(), 1);
    const QString name = registry->selected().name;
    // A name of up to 8 characters stays whole; a longer one keeps its first 8 and gains an
    // ellipsis. Below, 12345678 just fits, while the 13 characters of Particle AI 1 become
    // Particle….
    EXPECT_EQ(composer->modelName(), name.size() <= 8 ? name : name.left(8) + "…");
    EXPECT_EQ(persona.selectedModelId(), "kilo-free:particle-ai/particle-1:free");
    const auto cloud = run(registry->addCloud("http://127.0.0.1:1/v1", "k", "m", "12345678"));
    // The result is empty here, and the chip shows the new name without a call to selectModel():
    // adding a cloud model also selects it.
    EXPECT_FALSE(cloud);
    EXPECT_EQ(composer->modelName(), "12345678");
    run(registry->addCloud("http://127.0.0.1:1/v1", "k", "m2", "Particle AI 1"));
    EXPECT_EQ(composer->modelName(), "Particle…");
}

TEST_F(ComposerTest, ModelOptionsFollowTheRegistryWithTheirGroups) {
    run(registry->addCloud("http://127.0.0.1:1/v1", "k", "m", "Mine"));
    const QList<ModelOption> options = run(composer->modelOptions());
    ASSERT_EQ(options.size(), registry->entries().size());
    EXPECT_EQ(options.first().groupKey, "home.modelGroupCloud");
    EXPECT_EQ(options.first().icon, "cloud");
    EXPECT_EQ(options.last().id, "builtin-agent-loop");
    EXPECT_EQ(options.last().groupKey, "home.modelGroupBuiltin");
    EXPECT_EQ(options.last().icon, "bolt");
}

TEST_F(ComposerTest, TheSelectorSeesWeightsDownloadedSinceTheRegistryWasLoaded) {
    QFile weights(store->file("downloads/tiny.gguf"));
    // Opening a file creates no folders, so the path has to exist first. SetUp has loaded the
    // registry by now, so finding the option below means that modelOptions() took in the new file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(weights).path()));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write("GGUF");
    weights.close();
    const QList<ModelOption> options = run(composer->modelOptions());
    const auto local = std::find_if(options.begin(), options.end(),
                                    [](const ModelOption& option) { return option.id == "local:tiny.gguf"; });
    ASSERT_NE(local, options.end());
    EXPECT_EQ(local->groupKey, "home.modelGroupLocal");
    EXPECT_EQ(local->icon, "storage");
}

TEST_F(ComposerTest, ARecordingBecomesTextInTheField) {
    test::LoopbackHttpServer gateway;
    gateway.respond(200, R"({"ok": true, "text": "转写的文字"})");
    QSettings().setValue(AudioTranscribeService::kGatewaySetting, gateway.url());
    composer->setText("  已有  ");
    const QUrl recording = file("memo.m4a", "abc");
    // The task runs up to its first wait before the call returns, so the state of a transcription
    // under way can be read before run() finishes it.
    auto task = composer->transcribe(recording.toLocalFile());
    EXPECT_TRUE(composer->transcribing());
    EXPECT_EQ(composer->notice(), "正在转写「memo.m4a」…");
    run(std::move(task));
    // The old text loses its outer blanks and the transcript follows on a line of its own. It
    // waits there for editing: nothing is sent or attached.
    EXPECT_EQ(composer->text(), "已有\n转写的文字");
    EXPECT_EQ(composer->notice(), "已从录音提取文字，可编辑后发送。");
    EXPECT_FALSE(composer->noticeIsFailure());
    EXPECT_TRUE(composer->attachments().isEmpty());
    EXPECT_TRUE(sends.isEmpty());

    // The status is 200 here as well, so the failure comes from the ok field in the body. The
    // error code unauthorized is shown as a full sentence, and the text stays as it was.
    gateway.respond(200, R"({"ok": false, "error": "unauthorized"})");
    run(composer->transcribe(recording.toLocalFile()));
    EXPECT_EQ(composer->notice(), "转写失败：网关拒绝了本次请求（来源校验未通过），请检查网关安全配置。");
    EXPECT_TRUE(composer->noticeIsFailure());
    EXPECT_EQ(composer->text(), "已有\n转写的文字");
    composer->clearNotice();
    EXPECT_EQ(composer->notice(), "");
    // Preferences outlast the test and SetUp does not clear this one, so a later test would find
    // the address of a server that is gone.
    QSettings().remove(AudioTranscribeService::kGatewaySetting);
}

TEST_F(ComposerTest, ARecordingGoesToADiscoveredGatewayOnlyAfterTheUserSaysYes) {
    test::LoopbackHttpServer gateway;
    gateway.respond(200, R"({"ok": true, "text": "转写的文字"})");
    const QString address = gateway.url();
    test::ProbeAnswerer discovery(("PAVLUNE_GW|书房|" + address.section(':', -1)).toUtf8());
    const QString waiting = "等待确认局域网中发现的网关…";
    const QString refused = "转写失败：未确认局域网中发现的网关，录音没有发送。可在「更多通信」中填写网关地址。";
    struct Answer {
        QString address;
        bool yes;
    };
    const struct {
        const char* what;
        QList<Answer> answers;
        QString notice;
        bool stillAsking;
        // Stands for all that an accepted yes brings about: one more request to the gateway, the
        // address saved as the setting, and the transcript in the field.
        bool sent;
    } cases[] = {
        {"a yes about another address", {{"http://10.1.2.3:80", true}}, waiting, true, false},
        {"no", {{address, false}}, refused, false, false},
        {"a late yes after the no", {{address, false}, {address, true}}, refused, false, false},
        {"yes", {{address, true}}, "已从录音提取文字，可编辑后发送。", false, true},
    };
    const QString recording = file("memo.m4a", "abc").toLocalFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With a gateway stored there would be nothing to ask, so each case starts without one and
        // with a new composer that has no question open.
        QSettings().remove(AudioTranscribeService::kGatewaySetting);
        composer = make();
        // Discovery has to be replaced before transcribe() runs, since that call does the search.
        composer->transcriber().setDiscovery(discovery.loopbackOnly());
        QSignalSpy questions(composer.get(), &ComposerController::gatewayQuestion);
        // The server is shared by all cases and its requests add up, so each case compares with
        // the count at its own start.
        const qsizetype before = gateway.requests().size();
        run(composer->transcribe(recording));
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0][0].toString(), "使用局域网中发现的网关？");
        EXPECT_EQ(questions[0][1].toString(),
                  "在局域网中发现网关「书房」（" + address +
                      "）。确认后录音将发送到这个地址转写，它也会保存为网关地址。请只在确认这是你自己的网关时使用。");
        EXPECT_EQ(questions[0][2].toString(), "使用并转写");
        EXPECT_EQ(questions[0][3].toString(), address);
        EXPECT_EQ(composer->notice(), waiting);
        // transcribe() ends once the question is out instead of waiting for the answer;
        // settleGateway() takes the work up again.
        EXPECT_FALSE(composer->transcribing());
        EXPECT_EQ(gateway.requests().size(), before);

        // An answer counts for the address in question. A yes naming another one leaves the
        // question open, and a no closes it, so the yes that follows finds nothing to confirm.
        for (const Answer& answer : c.answers)
            run(composer->settleGateway(answer.address, answer.yes));
        EXPECT_EQ(composer->notice(), c.notice);
        EXPECT_EQ(composer->gatewayInQuestion(), c.stillAsking ? address : QString());
        EXPECT_EQ(gateway.requests().size(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(QSettings().value(AudioTranscribeService::kGatewaySetting).toString(), c.sent ? address : QString());
        EXPECT_EQ(composer->text(), c.sent ? "转写的文字" : "");
        EXPECT_EQ(questions.size(), 1);
    }
    QSettings().remove(AudioTranscribeService::kGatewaySetting);
}

// The chip shows a short model name whole wherever the composer is wide enough: a name of a few
// Latin letters has a width that is no whole number of pixels, which the row must not cut.
TEST_F(ComposerTest, TheModelChipShowsAShortNameWhole) {
    // The new model is selected in the registry and persona that the QML composer gets below, so
    // its chip has this name to show.
    run(registry->addCloud("http://127.0.0.1:1/v1", "k", "m", "tiny"));
    ASSERT_EQ(composer->modelName(), "tiny");
    for (const int width : {600, 2400}) {
        test::QmlProbe probe;
        // Leaves 20 px on either side of the composer: 600 px get a window of 640.
        probe.window().resize(width + 40, 300);
        // The QML uses these two names in its bindings, so they have to be in the context before
        // it is loaded.
        probe.engine().rootContext()->setContextProperty("settingsStore", &persona);
        probe.engine().rootContext()->setContextProperty("modelRegistry", registry.get());
        ASSERT_TRUE(probe.load(QStringLiteral(R"qml(
import QtQuick
import Pavlune.Composer
Item {
    RudoComposerV2 {
        x: 20; y: 20; width: %1
        settings: settingsStore
        registry: modelRegistry
        placeholder: "输入消息"
    }
}
)qml").arg(width).toUtf8())) << probe.warnings().join('\n').toStdString();
        ASSERT_TRUE(probe.laidOut());
        QQuickItem* chip = probe.find("modelChip");
        ASSERT_NE(chip, nullptr);
        QQuickItem* words = nullptr;
        // The chip is found by its name, its text item by class and words; the text check above
        // makes sure that tiny is what to look for.
        for (QQuickItem* item : chip->findChildren<QQuickItem*>()) {
            if (item->inherits("QQuickText") && item->property("text").toString() == "tiny")
                words = item;
        }
        ASSERT_NE(words, nullptr) << width;
        // A Text item is truncated as soon as it elides, even when a fraction of a pixel is
        // lacking, so the message gives both the width it got and the width it wants.
        EXPECT_FALSE(words->property("truncated").toBool()) << "at " << width << " px the chip shows "
                                                             << words->width() << " of " << words->implicitWidth();
        if (width == 2400)
            probe.window().grabWindow().save(test::screenshotPath("composer_model_chip"));
    }
}
