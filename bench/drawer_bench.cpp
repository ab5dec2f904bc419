/*
 * Times the drawer's conversation search on a list put straight into the home controller's model.
 * The drawer filters that model, while a plain loop checks the same items. Both times are taken in
 * each iteration and reported side by side, so the result can be read relative to the machine's
 * speed.
 */
#include <benchmark/benchmark.h>
#include <QTemporaryDir>

#include "bench_figures.h"
#include "harness/core/secret_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "ui/chat/home_controller.h"
#include "ui/drawer/drawer_controller.h"
#include "services/chat/persistent_storage_provider.h"

using namespace pavlune;

namespace {

// Stands in for the AI provider that the home controller needs; streamChat gives a null stream, so
// nothing here may start a chat.
class NoAi : public AiProvider {
public:
    std::unique_ptr<ChatStream> streamChat(ChatRequest) override { return nullptr; }
    void cancel() override {}
    void dispose() override {}
};

QList<ConversationItem> conversations(int count) {
    QList<ConversationItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items << ConversationItem{QString::number(i), QStringLiteral("会话 Chat %1").arg(i),
                                  QStringLiteral("最后一条消息 the last message %1").arg(i), LocalTime::now(), false};
    return items;
}

// The drawer's search over 10,000 conversations: a query typed and cleared, each filtering the whole
// list. Anchor: the same title and preview checks in a bare loop over the items.
void BM_DrawerSearchTenThousand(benchmark::State& state) {
    // Locals are destroyed in reverse order: the drawer goes before the home controller, that
    // before its providers, and the folder last.
    QTemporaryDir folder;
    NoAi ai;
    PavluneLocalAuthProvider auth(std::make_shared<MemorySecretStore>());
    PersistentStorageProvider storage(folder.filePath("c.json"));
    HomeController home(ai, auth, storage);
    const QList<ConversationItem> items = conversations(10000);
    // The cast is unchecked, so conversationModel() must really return a ConversationListModel.
    static_cast<ConversationListModel*>(home.conversationModel())->reset(items);
    DrawerController drawer(home, nullptr);

    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        figure.push_back(bench::millisecondsOf([&] {
            // The proxy filters when it is next asked for its rows.
            drawer.setQuery(QStringLiteral("Chat 9999"));
            benchmark::DoNotOptimize(drawer.conversations()->rowCount());
            drawer.setQuery(QString());
            benchmark::DoNotOptimize(drawer.conversations()->rowCount());
        }));
        anchor.push_back(bench::millisecondsOf([&] {
            int kept = 0;
            // Already lower case, since it is compared with lowered text. Only the title of item
            // 9999 contains it; the previews have no "chat", so one item is kept.
            const QString query = QStringLiteral("chat 9999");
            for (const ConversationItem& item : items)
                kept += item.title.toLower().contains(query) || item.preview.toLower().contains(query);
            benchmark::DoNotOptimize(kept);
        }));
    }
    bench::reportBeside(state, figure, anchor, "bare_loop");
}
BENCHMARK(BM_DrawerSearchTenThousand)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
