#include "ui/voice_sheet/voice_sheet_controller.h"

#include <qcoro/qcorotimer.h>
#include <QBuffer>
#include <QMediaPlayer>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spin;
using pavlune::test::spinUntil;

namespace {

EdgeTtsVoice voice(const QString& shortName, const QString& displayName, const QString& gender) {
    return {shortName, displayName, gender, shortName.left(5)};
}

const QList<EdgeTtsVoice> kVoices{voice("zh-CN-XiaoxiaoNeural", "晓晓", "Female"),
                                  voice("en-US-GuyNeural", "Guy", "Male"),
                                  voice("zh-CN-YunxiNeural", "云希", "Male")};

// A voice service that answers what the test sets, when the test says so.
struct FakeVoices {
    std::optional<QList<EdgeTtsVoice>> list;
    std::optional<QString> failure;
    int requests = 0;
    bool synthesisDone = false;
    std::optional<QString> synthesisFailure;
    QStringList synthesized;

    QCoro::Task<QList<EdgeTtsVoice>> fetch() {
        ++requests;
        while (!list && !failure)
            co_await QCoro::sleepFor(10ms);
        if (failure)
            throw EdgeTtsException(*failure);
        QList<EdgeTtsVoice> voices = *list;
        co_return voices;
    }
    QCoro::Task<QByteArray> synthesize(QString text, QString shortName) {
        synthesized << text + "|" + shortName;
        while (!synthesisDone)
            co_await QCoro::sleepFor(10ms);
        if (synthesisFailure)
            throw EdgeTtsException(*synthesisFailure);
        co_return QByteArray("not really mp3");
    }
};

class VoiceSheetTest : public ::testing::Test {
protected:
    std::unique_ptr<VoiceSheetController> open() {
        return std::make_unique<VoiceSheetController>(
            &persona, [this] { return service.fetch(); },
            [this](QString text, QString shortName) { return service.synthesize(text, shortName); });
    }
    static QStringList names(const QVariantList& rows) {
        QStringList names;
        for (const QVariant& row : rows)
            names << row.toMap().value("displayName").toString();
        return names;
    }

    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<PersonaStore> store = test::run(PersonaStore::load(secrets));
    PersonaStore& persona = *store;
    FakeVoices service;
};

TEST_F(VoiceSheetTest, LoadingThenTheTwoGroups) {
    auto sheet = open();
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(service.requests, 1);
    service.list = kVoices;
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(names(sheet->chineseVoices()), (QStringList{"晓晓", "云希"}));
    EXPECT_EQ(names(sheet->englishVoices()), (QStringList{"Guy"}));
    const QVariantMap first = sheet->chineseVoices()[0].toMap();
    EXPECT_EQ(first.value("subtitle").toString(), "女声 · zh-CN-XiaoxiaoNeural");
    EXPECT_TRUE(first.value("female").toBool());
    EXPECT_EQ(sheet->englishVoices()[0].toMap().value("subtitle").toString(), "男声 · en-US-GuyNeural");
}

TEST_F(VoiceSheetTest, AnErrorAndARetry) {
    service.failure = "音色列表获取失败：连接被拒绝";
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(sheet->error(), "音色列表获取失败：连接被拒绝");
    EXPECT_TRUE(sheet->chineseVoices().isEmpty());

    service.failure.reset();
    sheet->retry();
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(sheet->error(), "");
    service.list = QList<EdgeTtsVoice>{voice("en-US-GuyNeural", "Guy", "Male")};
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(service.requests, 2);
    EXPECT_TRUE(sheet->chineseVoices().isEmpty()) << "English voices only";
    EXPECT_EQ(names(sheet->englishVoices()), (QStringList{"Guy"}));
}

TEST_F(VoiceSheetTest, SelectingMarksAndSavesTheVoice) {
    persona.setVoice("Gone", "zh-CN-GoneNeural");  // a voice the list does not have
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    for (const QVariant& row : sheet->chineseVoices() + sheet->englishVoices())
        EXPECT_FALSE(row.toMap().value("selected").toBool());

    QSignalSpy changed(sheet.get(), &VoiceSheetController::changed);
    sheet->select("zh-CN-YunxiNeural");
    EXPECT_EQ(persona.voiceName(), "云希");
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-YunxiNeural");
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(sheet->chosen(), "zh-CN-YunxiNeural");
    EXPECT_TRUE(sheet->chineseVoices()[1].toMap().value("selected").toBool());
    EXPECT_FALSE(sheet->chineseVoices()[0].toMap().value("selected").toBool());
}

TEST_F(VoiceSheetTest, OnePreviewAtATime) {
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    sheet->preview("zh-CN-XiaoxiaoNeural");
    sheet->preview("zh-CN-XiaoxiaoNeural");
    sheet->preview("en-US-GuyNeural");
    EXPECT_EQ(service.synthesized, (QStringList{"PVA，让每个人拥有自己的模型|zh-CN-XiaoxiaoNeural"}));
    EXPECT_EQ(sheet->previewing(), "zh-CN-XiaoxiaoNeural");
    EXPECT_TRUE(sheet->chineseVoices()[0].toMap().value("previewing").toBool());

    sheet->select("zh-CN-XiaoxiaoNeural");  // chosen while its preview is being made
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-XiaoxiaoNeural");
    EXPECT_EQ(sheet->previewing(), "zh-CN-XiaoxiaoNeural");

    service.synthesisDone = true;
    ASSERT_TRUE(spinUntil([&] { return sheet->previewing().isEmpty(); }));
    EXPECT_NE(sheet->player()->sourceDevice(), nullptr);
    const auto* played = qobject_cast<const QBuffer*>(sheet->player()->sourceDevice());
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->data(), "not really mp3");
}

TEST_F(VoiceSheetTest, AFailedPreviewIsToldAndChangesNothing) {
    service.list = kVoices;
    persona.setVoice("晓晓", "zh-CN-XiaoxiaoNeural");
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    QSignalSpy failed(sheet.get(), &VoiceSheetController::previewFailed);
    service.synthesisDone = true;
    service.synthesisFailure = "合成超时（25s）";
    sheet->preview("en-US-GuyNeural");
    ASSERT_TRUE(spinUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed[0][0].toString(), "试听失败：合成超时（25s）");
    EXPECT_EQ(sheet->previewing(), "");
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-XiaoxiaoNeural");
}

TEST_F(VoiceSheetTest, ClosingWhileAPreviewIsMadeIsSafe) {
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    sheet->preview("en-US-GuyNeural");
    sheet.reset();
    service.synthesisDone = true;
    spin(100ms);
}

}  // namespace
