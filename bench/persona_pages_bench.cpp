#include <benchmark/benchmark.h>
#include <QDateTime>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "bench_figures.h"
#include "frame_watch.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/persona/diary.h"
#include "ui/persona/diary_controller.h"
#include "ui/persona/persona_page_controller.h"

using namespace pavlune;

namespace {

// A diary reply as the backend gives it: 50,000 turns over two years, user and assistant in turn.
Json diaryOfTwoYears() {
    constexpr int kTurns = 50000;
    constexpr int kDays = 730;
    const QDate first = QDate::currentDate().addDays(-kDays + 1);
    Json days = Json::array();
    int turn = 0;
    for (int d = kDays - 1; d >= 0; --d) {
        const QDate date = first.addDays(d);
        const double start = double(QDateTime(date, QTime(8, 0)).toSecsSinceEpoch());
        Json entries = Json::array();
        const int count = kTurns / kDays + (d < kTurns % kDays ? 1 : 0);
        for (int i = 0; i < count; ++i, ++turn) {
            entries.push_back({{"id", turn},
                               {"session_id", "default"},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"text", "今天的对话内容，第 " + std::to_string(turn) + " 条，带一点 English text."},
                               {"ts", start + i * 60}});
        }
        days.push_back({{"day", date.toString("yyyy-MM-dd").toStdString()}, {"entries", std::move(entries)}});
    }
    return {{"days", std::move(days)}};
}

QCoro::Task<BridgeEnvelope> answerWith(Json reply) {
    co_return BridgeEnvelope::control(QStringLiteral("memory_event"), std::move(reply), QStringLiteral("bench"));
}

// The diary of 50,000 turns read and modelled: the parse and the grid's model as if both ran on the
// event loop (goal: 100 ms), and the whole load of the page, whose parse runs on the thread pool.
// Anchor: a bare walk over the same reply that only counts the texts.
void BM_DiaryFiftyThousandTurns(benchmark::State& state) {
    const Json reply = diaryOfTwoYears();
    PersonaStore store(std::make_shared<MemorySecretStore>());
    std::vector<double> figure;
    std::vector<double> anchor;
    std::vector<double> pageLoad;
    for (auto _ : state) {
        figure.push_back(bench::millisecondsOf([&] {
            const QList<DiaryDay> days = *parseDiary(reply);
            DiaryDayCards cards;
            cards.show(&days, filterDays(days, DiaryRange::all, {}, QDateTime::currentDateTime()), "小鹿");
            benchmark::DoNotOptimize(cards.rowCount());
        }));
        anchor.push_back(bench::millisecondsOf([&] {
            size_t bytes = 0;
            for (const Json& day : reply["days"])
                for (const Json& entry : day["entries"])
                    bytes += entry["text"].get_ref<const std::string&>().size();
            benchmark::DoNotOptimize(bytes);
        }));
        pageLoad.push_back(bench::millisecondsOf([&] {
            DiaryController page(store, [&reply](QString, Json) { return answerWith(reply); });
            test::spinUntil([&] { return !page.loading(); }, std::chrono::seconds(30));
            benchmark::DoNotOptimize(page.cards()->rowCount());
        }));
    }
    bench::reportBeside(state, figure, anchor, "bare_walk");
    state.counters["page_load_ms"] = bench::median(pageLoad);
}
BENCHMARK(BM_DiaryFiftyThousandTurns)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The diary of two years with one day of 5,000 turns (today), 50,000 turns in all.
Json diaryWithABusyDay() {
    Json reply = diaryOfTwoYears();
    Json& today = reply["days"][0];
    Json entries = Json::array();
    const double start = double(QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch());
    for (int i = 0; i < 5000; ++i) {
        entries.push_back({{"session_id", "default"},
                           {"role", i % 2 ? "assistant" : "user"},
                           {"text", "繁忙的一天里的第 " + std::to_string(i) + " 条对话，内容稍长一些，好占满两三行的宽度。"},
                           {"ts", start + i * 10}});
    }
    today["entries"] = std::move(entries);
    return reply;
}

QCoro::Task<BridgeEnvelope> scripted(const Json* diary, QString topic, Json payload) {
    if (topic == QLatin1String("memory_event"))
        co_return BridgeEnvelope::control(topic, *diary, QStringLiteral("bench"));
    Json rules = {{"ok", true},
                  {"rules", Json::array({{{"id", 1}, {"title", "晨报 @07:30"}, {"enabled", true}}})}};
    (void)payload;
    co_return BridgeEnvelope::control(topic, std::move(rules), QStringLiteral("bench"));
}

// The persona page in a window of its own, over scripted replies.
class PersonaScene {
public:
    explicit PersonaScene(const Json* diary)
        : _controller(_store,
                      [diary](QString topic, Json payload) { return scripted(diary, std::move(topic), std::move(payload)); },
                      QDir::tempPath() + "/pavlune-bench-persona") {
        _engine.rootContext()->setContextProperty("personaController", &_controller);
        _window.resize(480, 900);
        _window.show();
        _watch = std::make_unique<bench::FrameWatch>(_window);
        waitFrames(2);
    }

    // Milliseconds from creating `qml` in the window to the frame that shows it.
    double firstFrameOf(const QByteArray& qml) {
        QQmlComponent component(&_engine);
        component.setData(qml, QUrl());
        return frameAfter([&] {
            _root.reset(qobject_cast<QQuickItem*>(component.create()));
            if (_root) {
                _root->setParentItem(_window.contentItem());
                _root->setSize(_window.size());
            }
        });
    }

    // Milliseconds from `act` to the next frame.
    template <typename Act>
    double frameAfter(Act act) {
        const int before = _watch->frames;
        QElapsedTimer clock;
        clock.start();
        act();
        test::spinUntil([&] { return _watch->frames > before; }, std::chrono::seconds(10));
        return clock.nsecsElapsed() / 1e6;
    }

    void waitFrames(int count) {
        const int target = _watch->frames + count;
        test::spinUntil([&] { return _watch->frames >= target; }, std::chrono::seconds(10));
    }

    // Scrolls the view named `name` from top to bottom a quarter screen per frame (a quick flick), and
    // answers the longest frame and the longest hold of the loop on the way, the frames over 16 ms
    // and all frames.
    struct Scrolled {
        double longestFrame = -1;
        double longestHold = -1;
        int slowFrames = 0;
        int frames = 0;
    };
    Scrolled scroll(const QString& name) {
        QQuickItem* view = test::findItem(_root.get(), name);
        if (!view)
            return {};
        test::spinUntil([&] { return view->property("count").toInt() > 0; }, std::chrono::seconds(30));
        waitFrames(2);
        _watch->reset();
        const double height = view->height();
        for (int step = 0; step < 2000; ++step) {
            if (view->property("atYEnd").toBool())
                break;
            const double y = view->property("contentY").toDouble();
            frameAfter([&] { view->setProperty("contentY", y + height / 4); });
        }
        return {_watch->longestFrame, _watch->longestHold, _watch->slowFrames, _watch->frames};
    }

    QQuickItem* item(const QString& name) const { return test::findItem(_root.get(), name); }
    PersonaPageController& controller() { return _controller; }

private:
    PersonaStore _store{std::make_shared<MemorySecretStore>()};
    PersonaPageController _controller;
    QQmlEngine _engine;
    QQuickWindow _window;
    std::unique_ptr<bench::FrameWatch> _watch;
    std::unique_ptr<QQuickItem> _root;
};

const QByteArray kPersonaPage = "import Pavlune.Persona\nPvaPersonaPage { controller: personaController }\n";
const QByteArray kBarePage = "import Pavlune.Design\nPvaPage { title: \"人格设置\" }\n";

// Opening the persona page and each sub-page, to the first frame that shows it (goal: 100 ms),
// beside a bare page with only its title.
void BM_PersonaPagesFirstFrame(benchmark::State& state) {
    const Json diary = diaryWithABusyDay();
    PersonaScene scene(&diary);
    std::vector<double> persona, bare, identity, diaryPage, schedule;
    for (auto _ : state) {
        bare.push_back(scene.firstFrameOf(kBarePage));
        persona.push_back(scene.firstFrameOf(kPersonaPage));
        scene.waitFrames(2);
        const auto open = [&](const char* tile, std::vector<double>& into) {
            QQuickItem* item = scene.item(tile);
            into.push_back(scene.frameAfter([&] { QMetaObject::invokeMethod(item, "activate"); }));
            scene.waitFrames(3);
            QMetaObject::invokeMethod(scene.item("personaPage"), "leave");
            scene.waitFrames(3);
        };
        open("personaIdentity", identity);
        open("personaDiary", diaryPage);
        open("personaSchedule", schedule);
    }
    bench::reportBeside(state, persona, bare, "bare_page");
    state.counters["identity_ms"] = bench::median(identity);
    state.counters["diary_ms"] = bench::median(diaryPage);
    state.counters["schedule_ms"] = bench::median(schedule);
}
BENCHMARK(BM_PersonaPagesFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling the diary's day grid of two years (730 cards) and the day page of 5,000 turns, a screen
// per frame: the longest frame and the longest hold of the event loop (goal: no frame over 16 ms).
void BM_DiaryScrolling(benchmark::State& state) {
    const Json diary = diaryWithABusyDay();
    PersonaScene scene(&diary);
    scene.firstFrameOf(kPersonaPage);
    QMetaObject::invokeMethod(scene.item("personaDiary"), "activate");
    for (auto _ : state) {
        const PersonaScene::Scrolled grid = scene.scroll("diaryGrid");
        QMetaObject::invokeMethod(scene.item("diaryPage"), "openDay", Q_ARG(QVariant, 0));
        scene.waitFrames(3);
        const PersonaScene::Scrolled day = scene.scroll("diaryEntries");
        state.counters["grid_longest_frame_ms"] = grid.longestFrame;
        state.counters["grid_longest_hold_ms"] = grid.longestHold;
        state.counters["grid_frames_over_16ms"] = grid.slowFrames;
        state.counters["grid_frames"] = grid.frames;
        state.counters["day_longest_frame_ms"] = day.longestFrame;
        state.counters["day_longest_hold_ms"] = day.longestHold;
        state.counters["day_frames_over_16ms"] = day.slowFrames;
        state.counters["day_frames"] = day.frames;
    }
}
BENCHMARK(BM_DiaryScrolling)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
