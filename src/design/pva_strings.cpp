/*
 * Finds an interface text by its dotted key in a constant three-language table. The first query
 * builds a hash index from key to row, which later ones share and only read. `PvaLocale::parse`
 * cuts a locale name into language and country, whose joined code picks the row's column. Under
 * the root the table comes before the caller's fallback, above the root after it. An unknown key
 * is no error: without a fallback the key itself comes back as the text.
 */
#include "design/pva_strings.h"

#include <QHash>

namespace pavlune {

namespace {

// Rows are filled by position, so a new one must give key, Simplified, Traditional and English in
// this order; a swapped pair still compiles but shows the wrong language. The pointers refer to
// zero-terminated literals, which last as long as the program and let `QString::fromUtf16` find
// the end without a length.
struct Row {
    const char16_t* key;
    const char16_t* cn;
    const char16_t* tw;
    const char16_t* en;
};

// Declared in the order of the screens that use them; the order carries no meaning.
constexpr Row kRows[] = {
    {u"common.cancel", u"取消", u"取消", u"Cancel"},
    {u"common.ok", u"确定", u"確定", u"OK"},
    {u"common.save", u"保存", u"儲存", u"Save"},
    {u"common.delete", u"删除", u"刪除", u"Delete"},
    {u"common.add", u"添加", u"新增", u"Add"},
    {u"common.close", u"关闭", u"關閉", u"Close"},
    {u"common.refresh", u"刷新", u"重新整理", u"Refresh"},
    {u"common.retry", u"重试", u"重試", u"Retry"},
    {u"common.later", u"以后再说", u"以後再說", u"Later"},
    {u"common.download", u"立即下载", u"立即下載", u"Download"},
    {u"common.install", u"安装", u"安裝", u"Install"},
    {u"common.enabled", u"已启用", u"已啟用", u"Enabled"},
    {u"common.disabled", u"已停用", u"已停用", u"Disabled"},
    {u"common.connected", u"已连接", u"已連線", u"Connected"},
    {u"common.disconnected", u"未连接", u"未連線", u"Disconnected"},
    {u"common.connecting", u"连接中", u"連線中", u"Connecting"},
    {u"home.greet.night", u"夜深了，我能帮你做什么？", u"夜深了，我能幫你做什麼？",
     u"Late night — how can I help?"},
    {u"home.greet.early", u"早上好，我能帮你做什么？", u"早上好，我能幫你做什麼？",
     u"Good morning. How can I help?"},
    {u"home.greet.am", u"上午好，我能帮你做什么？", u"上午好，我能幫你做什麼？",
     u"Good morning. How can I help?"},
    {u"home.greet.noon", u"中午好，我能帮你做什么？", u"中午好，我能幫你做什麼？",
     u"Good noon. How can I help?"},
    {u"home.greet.afternoon", u"下午好，我能帮你做什么？", u"下午好，我能幫你做什麼？",
     u"Good afternoon. How can I help?"},
    {u"home.greet.evening", u"晚上好，我能帮你做什么？", u"晚上好，我能幫你做什麼？",
     u"Good evening. How can I help?"},
    {u"home.inputHint", u"给 PVA 发送消息…", u"給 PVA 傳送訊息…", u"Message PVA…"},
    {u"home.deepThink", u"深度思考", u"深度思考", u"Deep Think"},
    {u"home.smartSearch", u"智能搜索", u"智慧搜尋", u"Smart Search"},
    {u"home.engine", u"PVA 引擎", u"PVA 引擎", u"PVA Engine"},
    {u"sidebar.newChat", u"新对话", u"新對話", u"New Chat"},
    {u"sidebar.training", u"训练设置", u"訓練設定", u"Training"},
    {u"sidebar.persona", u"人格设置", u"人格設定", u"Persona"},
    {u"sidebar.sandbox", u"内置沙箱", u"內建沙箱", u"Sandbox"},
    {u"sidebar.store", u"模型商店", u"模型商店", u"Model Store"},
    {u"sidebar.plugins", u"插件社区", u"外掛社群", u"Plugins"},
    {u"sidebar.workspace", u"工作区域", u"工作區域", u"Workspace"},
    {u"sidebar.knowledge", u"私有知识库", u"私有知識庫", u"Knowledge Base"},
    {u"sidebar.workflow", u"自动化工作流", u"自動化工作流", u"Workflows"},
    {u"sidebar.snapshot", u"快照备份", u"快照備份", u"Snapshots"},
    {u"sidebar.groupChat", u"多模型群聊", u"多模型群聊", u"Group Chat"},
    {u"sidebar.appMarket", u"应用市场", u"應用市場", u"App Market"},
    {u"sidebar.team", u"团队协作", u"團隊協作", u"Team"},
    {u"sidebar.creator", u"Creator 创造", u"Creator 創造", u"Creator"},
    {u"sidebar.customize", u"界面自定义", u"介面自訂", u"Customize"},
    {u"sidebar.experience", u"经验库", u"經驗庫", u"Experience"},
    {u"sidebar.accountOps", u"账号运营", u"帳號營運", u"Account Ops"},
    {u"sidebar.videoStudio", u"视频工作室", u"影片工作室", u"Video Studio"},
    {u"sidebar.group.reports", u"报告与真实", u"報告與真實", u"Reports"},
    {u"sidebar.group.creation", u"创作", u"創作", u"Creation"},
    {u"sidebar.group.collaboration", u"协作", u"協作", u"Collaboration"},
    {u"sidebar.group.system", u"系统", u"系統", u"System"},
    {u"sidebar.model3d", u"3D 建模", u"3D 建模", u"3D Studio"},
    {u"sidebar.channels", u"更多通信", u"更多通訊", u"Channels"},
    {u"sidebar.models", u"模型管理", u"模型管理", u"Models"},
    {u"sidebar.graph", u"知识图谱", u"知識圖譜", u"Knowledge Graph"},
    {u"sidebar.kernel", u"插件内核", u"外掛核心", u"Plugin Kernel"},
    {u"sidebar.superAgent", u"超级智能体", u"超級智能體", u"Dedad Azoru"},
    {u"sidebar.settings", u"设置", u"設定", u"Settings"},
    {u"sidebar.profile", u"个人", u"個人", u"Profile"},
    {u"settings.title", u"设置", u"設定", u"Settings"},
    {u"profile.title", u"个人", u"個人", u"Profile"},
    {u"channels.title", u"更多通信", u"更多通訊", u"Channels"},
    {u"store.title", u"模型商店", u"模型商店", u"Model Store"},
    {u"plugins.title", u"插件社区", u"外掛社群", u"Plugin Community"},
    {u"sandbox.title", u"内置沙箱", u"內建沙箱", u"Built-in Sandbox"},
    {u"workspace.title", u"工作区域", u"工作區域", u"Workspace"},
    {u"graph.title", u"知识图谱", u"知識圖譜", u"Knowledge Graph"},
    {u"training.title", u"训练设置", u"訓練設定", u"Training Settings"},
    {u"persona.title", u"人格设置", u"人格設定", u"Persona Settings"},
    {u"models.title", u"模型管理", u"模型管理", u"Model Manager"},
    {u"kernel.title", u"插件内核", u"外掛核心", u"Plugin Kernel"},
    {u"superAgent.title", u"超级智能体", u"超級智能體", u"Dedad Azoru"},
    {u"settings.general", u"通用设置", u"通用設定", u"General"},
    {u"settings.notifications", u"消息通知", u"訊息通知", u"Notifications"},
    {u"settings.notificationsSub", u"接收 Agent 任务完成提醒", u"接收 Agent 任務完成提醒",
     u"Agent task-completion alerts"},
    {u"settings.language", u"语言", u"語言", u"Language"},
    {u"settings.voice", u"音色设置", u"音色設定", u"Voice"},
    {u"settings.theme", u"颜色模式", u"顏色模式", u"Appearance"},
    {u"settings.themeSystem", u"跟随系统", u"跟隨系統", u"System"},
    {u"settings.themeLight", u"浅色", u"淺色", u"Light"},
    {u"settings.themeDark", u"深色", u"深色", u"Dark"},
    {u"settings.modelService", u"模型与服务", u"模型與服務", u"Models & Services"},
    {u"settings.defaultModel", u"默认模型", u"預設模型", u"Default Model"},
    {u"settings.apiService", u"API 服务", u"API 服務", u"API Service"},
    {u"settings.onDevice", u"端侧推理", u"端側推理", u"On-device Inference"},
    {u"settings.data", u"数据设置", u"資料設定", u"Data"},
    {u"settings.localData", u"本地数据", u"本機資料", u"Local Data"},
    {u"settings.checkUpdate", u"检查更新", u"檢查更新", u"Check for Updates"},
    {u"settings.clearCache", u"清理缓存", u"清理快取", u"Clear Cache"},
    {u"settings.about", u"关于", u"關於", u"About"},
    {u"settings.version", u"版本", u"版本", u"Version"},
    {u"settings.sponsor", u"赞助", u"贊助", u"Sponsor"},
    {u"settings.latest", u"已是最新版本", u"已是最新版本", u"Up to date"},
    {u"settings.newVersion", u"发现新版本", u"發現新版本", u"New version"},
    {u"settings.downloadUpdate", u"下载更新", u"下載更新", u"Downloading"},
    {u"settings.tagline", u"Pavlune Agent · 让每个人拥有自己的模型",
     u"Pavlune Agent · 讓每個人擁有自己的模型", u"Pavlune Agent · Your own model for everyone"},
    {u"profile.diary", u"我的日记", u"我的日記", u"My Diary"},
    {u"profile.works", u"我的作品", u"我的作品", u"My Works"},
    {u"profile.agents", u"智能体中心", u"智慧體中心", u"Agents"},
    {u"profile.messages", u"消息中心", u"訊息中心", u"Messages"},
    {u"profile.tasks", u"定时任务", u"定時任務", u"Scheduled Tasks"},
    {u"channels.authorize", u"去授权", u"去授權", u"Authorize"},
    {u"channels.qrExpiry", u"二维码 5 分钟内有效", u"QR Code 5 分鐘內有效", u"QR code valid for 5 minutes"},
    {u"channels.newCode", u"要新码", u"要新碼", u"New code"},
    {u"sidebar.collapse", u"收起", u"收起", u"Collapse"},
    {u"sidebar.more", u"更多…", u"更多…", u"More…"},
    {u"sidebar.conversations", u"会话", u"對話", u"Chats"},
    {u"sidebar.search", u"搜索会话", u"搜尋對話", u"Search chats"},
    {u"sidebar.starred", u"已收藏", u"已收藏", u"Starred"},
    {u"sidebar.empty", u"还没有会话", u"還沒有對話", u"No chats yet"},
    {u"sidebar.noMatch", u"没有匹配“{q}”的会话", u"沒有匹配「{q}」的對話", u"No chats matching \"{q}\""},
    {u"sidebar.justNow", u"刚刚", u"剛剛", u"Just now"},
    {u"sidebar.unitMinute", u"分钟", u"分鐘", u"m"},
    {u"sidebar.unitHour", u"小时", u"小時", u"h"},
    {u"sidebar.unitDay", u"天", u"天", u"d"},
    {u"sidebar.star", u"收藏", u"收藏", u"Star"},
    {u"sidebar.unstar", u"取消收藏", u"取消收藏", u"Unstar"},
    {u"sidebar.rename", u"重命名", u"重命名", u"Rename"},
    {u"sidebar.share", u"分享", u"分享", u"Share"},
    {u"home.listening", u"正在听…", u"正在聽…", u"Listening…"},
    {u"home.transcribing", u"识别中…", u"辨識中…", u"Transcribing…"},
    {u"home.stopRecording", u"停止录音", u"停止錄音", u"Stop recording"},
    {u"home.voiceInput", u"语音输入", u"語音輸入", u"Voice input"},
    {u"home.attach", u"添加附件", u"新增附件", u"Attach files"},
    {u"home.switchModelTooltip", u"切换模型（Ctrl + M）", u"切換模型（Ctrl + M）",
     u"Switch model (Ctrl + M)"},
    {u"home.switchModelSemantics", u"切换模型，快捷键 Ctrl 或 Command 加 M",
     u"切換模型，快捷鍵 Ctrl 或 Command 加 M", u"Switch model — press Ctrl or Command + M"},
    {u"home.ampPending", u"振幅未接入", u"振幅未接入", u"amplitude N/A"},
    {u"home.modelGroupBuiltin", u"内置", u"內建", u"Built-in"},
    {u"home.modelGroupCloud", u"云端模型（API）", u"雲端模型（API）", u"Cloud models (API)"},
    {u"home.modelGroupLocal", u"本地模型（权重）", u"本地模型（權重）", u"Local models (weights)"},
};

// The lambda fills the static on the first call, once even if several threads arrive together, and
// the index stays unchanged after that. Its pointers stay valid because `kRows` has static
// storage. If two rows shared a key, `insert` would replace the earlier by the later, so `size`
// counts distinct keys rather than rows.
const QHash<QString, const Row*>& table() {
    static const QHash<QString, const Row*> index = [] {
        QHash<QString, const Row*> rows;
        rows.reserve(std::size(kRows));
        // `row` must be a reference: the index keeps its address, and the address of a loop copy
        // would dangle after each pass.
        for (const Row& row : kRows)
            rows.insert(QString::fromUtf16(row.key), &row);
        return rows;
    }();
    return index;
}

// Matches the key exactly, case included; an unknown key gives null, which the lookups test before
// they read a column.
const Row* rowOf(const QString& key) {
    return table().value(key, nullptr);
}

}  // namespace

// Treats `-` like `_`: "zh-TW" becomes "zh_TW", then the parts "zh" and "TW", whose code is
// "zhTW". A name without a separator, such as "en", leaves the country empty, and an empty name
// leaves both empty. Case is kept as given, and `lookup` compares codes exactly.
PvaLocale PvaLocale::parse(const QString& name) {
    // `replace` changes a string in place, hence the copy of the const argument.
    const QStringList parts =
        QString(name).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'));
    // `value` gives an empty string for a part that is not there, where indexing past the end
    // would break the list's precondition.
    PvaLocale locale{parts.value(0), parts.value(1)};
    return locale;
}

int PvaStrings::size() {
    return static_cast<int>(table().size());
}

bool PvaStrings::contains(const QString& key) {
    return rowOf(key) != nullptr;
}

// The row decides first, and `zh` counts only when the key is unknown. For "common.save", {"zh",
// "TW"} gives the code "zhTW" and so 儲存, while {"en", ""} gives Save. For an unknown key the
// locale plays no part.
QString PvaStrings::lookup(const PvaLocale& locale, const QString& key, const std::optional<QString>& zh) {
    const Row* row = rowOf(key);
    // A fallback that is set but empty still counts as one and gives an empty text.
    if (!row)
        return zh.value_or(key);
    const QString code = locale.code();
    if (code == QLatin1String("zhTW"))
        return QString::fromUtf16(row->tw);
    if (code == QLatin1String("en"))
        return QString::fromUtf16(row->en);
    // The default column: "zhCN", plain "zh" and an empty code end here.
    return QString::fromUtf16(row->cn);
}

// Turns the order of `lookup` round: a given `zh` wins even when the table has the key, so the
// table is searched only without one. "common.ok" with `zh` set to 好 gives 好; without `zh` it
// gives the table's 确定.
QString PvaStrings::lookupAboveRoot(const QString& key, const std::optional<QString>& zh) {
    if (zh)
        return *zh;
    const Row* row = rowOf(key);
    return row ? QString::fromUtf16(row->cn) : key;
}

// Compares the language part alone and exactly; an empty locale gives false.
bool PvaStrings::isSupported(const PvaLocale& locale) {
    return locale.language == QLatin1String("zh") || locale.language == QLatin1String("en");
}

// Tests the same code that picks the Traditional column in `lookup`, so texts and glyph shapes
// change together; a further Traditional code would have to be added in both places. English has
// no font of its own here and takes the Simplified one.
QString PvaStrings::fontFamily(const PvaLocale& locale) {
    return locale.code() == QLatin1String("zhTW") ? QStringLiteral("Noto Sans CJK TC")
                                                  : QStringLiteral("Noto Sans CJK SC");
}

}  // namespace pavlune
