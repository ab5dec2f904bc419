// Start-up of the real program, as a user starts it: time from the process start to its first
// frame on screen, with an empty data folder and with 10,000 stored rules, beside a bare Qt Quick
// window and beside a controls window holding only a busy ring (pavlune's first frame is its empty
// page; the ring follows once the program has loaded the application library), both for the first
// start on the machine (empty caches: the OpenGL driver compiles its shaders) and for any later one
// (the caches the earlier starts left); the time until the chat home is drawn, fresh and with
// 10,000 conversations; then the processor time and the memory an idle window takes. Meant to run
// under Xvfb (xcb); any other platform plug-in given in QT_QPA_PLATFORM is used as it is.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_figures.h"
#include "support/conversation_history.h"
#include "harness/core/json.h"
#include "support/loopback_preferences.h"

using namespace pavlune;

namespace {

// Both programs say when their first frame is swapped onto the screen, and the window when the
// chat home is first drawn, under this category. (The render loop's own "frame rendered" line comes
// first for a pass that draws nothing yet.) Qt's render loops log every later frame under the other.
constexpr const char* kFrameLog = "qt.scenegraph.time.renderloop.debug=true;pavlune.startup.info=true";
constexpr const char* kFirstFrame = "first frame drawn";
constexpr const char* kHomeDrawn = "chat home drawn";
constexpr const char* kFirstRow = "first conversation row listed";

void storeRules(const QString& home, int count) {
    const QString folder = home + "/Documents/pavlune_harness";
    QDir().mkpath(folder);
    Json rules = Json::array();
    for (int i = 0; i < count; ++i) {
        rules.push_back({{"id", i + 1},
                         {"title", "规则 " + std::to_string(i)},
                         {"enabled", 1},
                         {"ts", 1765700000.5 + i},
                         {"name", "每日工作回顾 " + std::to_string(i)}});
    }
    QFile file(folder + "/proactive_rules.json");
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(rules.dump()));
}

// `cache`: the caches' folder, the home's own when empty.
QProcessEnvironment environmentFor(const QString& home, const QString& cache = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(home + "/Documents");
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::pointOutsideAddressesAtLoopback(home);
    env.insert("HOME", home);
    env.insert("XDG_DOCUMENTS_DIR", home + "/Documents");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", cache.isEmpty() ? home + "/.cache" : cache);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_LOGGING_RULES", kFrameLog);
    env.insert("QT_FORCE_STDERR_LOGGING", "1");
    if (!env.contains("DISPLAY") && !env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// A started program whose first frame has been rendered; killed when it goes.
class Started {
public:
    Started(const QString& program, const QString& home, const QString& cache = {}) {
        _process.setProgram(program);
        _process.setProcessEnvironment(environmentFor(home, cache));
        _process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Started() {
        _process.kill();
        _process.waitForFinished(5000);
    }

    // Milliseconds from the start to the first frame on screen; negative when none came.
    double firstFrame() { return until(kFirstFrame); }

    // Milliseconds from the start (or, when started, from then) to the first log line holding
    // `marker` (lower case), also when it came before this call; negative when none came.
    double until(const QByteArray& marker) {
        if (_process.state() == QProcess::NotRunning) {
            _clock.start();
            _process.start();
        }
        while (!_seen.contains(marker) && _clock.elapsed() < 60000 && _process.state() != QProcess::NotRunning) {
            _process.waitForReadyRead(50);
            _log += _process.readAll().toLower();
            const double now = double(_clock.nsecsElapsed()) / 1e6;
            for (const char* known : {kFirstFrame, kHomeDrawn, kFirstRow}) {
                if (!_seen.contains(known) && _log.contains(known))
                    _seen.insert(known, now);
            }
            if (!_seen.contains(marker) && _log.contains(marker))
                _seen.insert(marker, now);
        }
        return _seen.value(marker, -1);
    }

    // The resident memory of the program (its peak with "VmHWM:"), in MiB.
    double residentMiB(const QByteArray& field = "VmRSS:") const {
        QFile status("/proc/" + QString::number(_process.processId()) + "/status");
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
        return 0;
    }

    // The processor time the program takes over `seconds`, in percent of one core.
    // (Its output is read meanwhile: a window that keeps drawing keeps logging frames.)
    double idleCpu(int seconds) {
        const double before = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            _process.waitForReadyRead(100);
            _process.readAll();
        }
        return (cpuSeconds() - before) * 100.0 / seconds;
    }

private:
    double cpuSeconds() const {
        QFile stat("/proc/" + QString::number(_process.processId()) + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }

    QProcess _process;
    QElapsedTimer _clock;
    QByteArray _log;
    QHash<QByteArray, double> _seen;  // marker -> milliseconds when it was first read
};

QString programBeside(const char* name) {
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// `cache`: see environmentFor.
double firstFrameOf(const char* program, int storedRules, const QString& cache = {}) {
    QTemporaryDir home;
    if (storedRules > 0)
        storeRules(home.path(), storedRules);
    Started started(programBeside(program), home.path(), cache);
    return started.firstFrame();
}

void BM_FirstFrame(benchmark::State& state) {
    const int rules = int(state.range(0));
    // Later starts share one cache folder that a start of each program has filled.
    const bool laterStart = state.range(1) != 0;
    QTemporaryDir caches;
    const QString cache = laterStart ? caches.path() : QString();
    const char* const programs[] = {"pavlune", "bench_bare_window", "bench_ring_window"};
    if (laterStart) {
        for (const char* program : programs)
            firstFrameOf(program, program == programs[0] ? rules : 0, cache);
    }
    std::vector<double> pavlune;
    std::vector<double> bare;
    std::vector<double> ring;
    for (auto _ : state) {
        const double ms = firstFrameOf("pavlune", rules, cache);
        if (ms < 0) {
            state.SkipWithError("pavlune rendered no frame");
            return;
        }
        state.SetIterationTime(ms / 1000);
        pavlune.push_back(ms);
        bare.push_back(firstFrameOf("bench_bare_window", 0, cache));
        ring.push_back(firstFrameOf("bench_ring_window", 0, cache));
    }
    bench::reportBeside(state, pavlune, bare, "bare_window");
    // The second anchor: a controls window with only a busy ring.
    state.counters["ring_window_ms"] = bench::median(ring);
    if (bench::median(ring) > 0)
        state.counters["ratio_to_ring_window"] = bench::median(pavlune) / bench::median(ring);
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"stored_rules", "later_start"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 1})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Processor time of an open window over 10 s, from 3 s after its first frame (start-up done).
void BM_IdleWindowCpu(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir home;
        Started pavlune(programBeside("pavlune"), home.path());
        QTemporaryDir bareHome;
        Started bare(programBeside("bench_bare_window"), bareHome.path());
        if (pavlune.firstFrame() < 0 || bare.firstFrame() < 0) {
            state.SkipWithError("no frame");
            return;
        }
        pavlune.idleCpu(3);
        bare.idleCpu(3);
        state.counters["pavlune_cpu_percent"] = pavlune.idleCpu(10);
        state.counters["bare_window_cpu_percent"] = bare.idleCpu(10);
    }
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

// From the process start until the chat home is drawn (the first frame after start-up is done),
// fresh and with 10,000 conversations of 10 messages, beside a bare window's first frame started
// right after it; with conversations, also until the first conversation row is listed, beside the
// chat home drawn in the same start.
void BM_ChatHomeDrawn(benchmark::State& state) {
    const int conversations = int(state.range(0));
    std::vector<double> drawn;
    std::vector<double> firstRow;
    std::vector<double> bare;
    for (auto _ : state) {
        QTemporaryDir home;
        if (conversations > 0) {
            QDir().mkpath(home.path() + "/Documents");
            test::writeConversations(home.path() + "/Documents/pavlune_conversations.json", conversations,
                                     10);
        }
        {
            Started pavlune(programBeside("pavlune"), home.path());
            const double ms = pavlune.until(kHomeDrawn);
            const double rowMs = conversations > 0 ? pavlune.until(kFirstRow) : 0;
            if (ms < 0 || rowMs < 0) {
                state.SkipWithError("the chat home was not drawn or listed nothing");
                return;
            }
            state.SetIterationTime(std::max(ms, rowMs) / 1000);
            drawn.push_back(ms);
            firstRow.push_back(rowMs);
        }
        bare.push_back(firstFrameOf("bench_bare_window", 0));
    }
    bench::reportBeside(state, drawn, bare, "bare_window");
    if (conversations > 0) {
        state.counters["first_row_ms"] = bench::median(firstRow);
        state.counters["first_row_ratio_to_home_drawn"] = bench::median(firstRow) / bench::median(drawn);
    }
}
BENCHMARK(BM_ChatHomeDrawn)
    ->ArgName("conversations")
    ->Arg(0)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Resident memory of the drawn chat home 3 s after it was drawn (and, with conversations, they
// were listed), fresh and with 10,000 conversations, beside a bare window, whole and in its
// anonymous and file-backed parts; the program's peak too.
void BM_IdleWindowMemory(benchmark::State& state) {
    const int conversations = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        if (conversations > 0) {
            QDir().mkpath(home.path() + "/Documents");
            test::writeConversations(home.path() + "/Documents/pavlune_conversations.json", conversations,
                                     10);
        }
        Started pavlune(programBeside("pavlune"), home.path());
        QTemporaryDir bareHome;
        Started bare(programBeside("bench_bare_window"), bareHome.path());
        if (pavlune.until(kHomeDrawn) < 0 || (conversations > 0 && pavlune.until(kFirstRow) < 0) ||
            bare.firstFrame() < 0) {
            state.SkipWithError("no frame");
            return;
        }
        pavlune.idleCpu(3);
        bare.idleCpu(3);
        const double mine = pavlune.residentMiB();
        const double anchor = bare.residentMiB();
        state.counters["pavlune_rss_mib"] = mine;
        state.counters["pavlune_peak_rss_mib"] = pavlune.residentMiB("VmHWM:");
        state.counters["bare_window_rss_mib"] = anchor;
        // Where it lies: anonymous memory (the heaps, stacks and caches) and pages of mapped files
        // (libraries, fonts), each beside the bare window's.
        state.counters["pavlune_anonymous_mib"] = pavlune.residentMiB("RssAnon:");
        state.counters["bare_window_anonymous_mib"] = bare.residentMiB("RssAnon:");
        state.counters["pavlune_file_mib"] = pavlune.residentMiB("RssFile:");
        state.counters["bare_window_file_mib"] = bare.residentMiB("RssFile:");
        state.counters["beside_bare_mib"] = mine - anchor;
        if (anchor > 0)
            state.counters["ratio"] = mine / anchor;
    }
}
BENCHMARK(BM_IdleWindowMemory)->ArgName("conversations")->Arg(0)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
