/*
 * Checks how the environment probe's text becomes a JSON report, first on fixed texts and then on
 * the machine that runs the tests. The parser takes lines of "key: value" and returns its fields
 * in a fixed order, with an empty or null value where the text has none. The full report runs the
 * probe and appends fields about the environment to the parsed ones.
 */
#include "harness/system/env_report.h"

#include <QDir>

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

TEST(EnvReportTest, ParsesKeyValueLinesInTheFixedOrder) {
    // The later distro line wins, a lone "-" means that the tool was not found, and lines without
    // a key or a colon are skipped. Sizes come in kilobytes: 1048576 / 1024 = 1024 MB in total and
    // 524288 / 1024 = 512 MB free. As apk is "-", apt-get decides the package manager.
    const QString text =
        "kernel: Linux 6.1\nuid: root(0)\ndistro: old\ndistro: Debian GNU/Linux 12 (bookworm)\n"
        "disk: /dev/vda 1048576 524288 524288 50% /\napk: -\napt-get: /usr/bin/apt-get\n"
        "python: /usr/bin/python3\nnode: -\ngcc: /usr/bin/gcc\nwritable: yes\n:nokey\nnocolon\n";
    EXPECT_EQ(
        EnvReport::_parseEnvReport(text).dump(),
        R"x({"kernel":"Linux 6.1","uid":"root(0)","distro":"Debian GNU/Linux 12 (bookworm)",)x"
        R"x("disk_total_mb":1024,"disk_free_mb":512,"package_manager":"apt",)x"
        R"x("tools":{"python3":"/usr/bin/python3","node":"","gcc":"/usr/bin/gcc"},"node_ready":false,)x"
        R"x("node_hint":"沙箱未检测到 Node.js；QQ 沙箱直连（dud-qqbot）依赖 node/npm，扫码前会尝试在 Linux 用户态用 apk 真实补装。",)x"
        R"x("writable":true})x");
}

TEST(EnvReportTest, TextWithoutKeysGivesEmptyFields) {
    // The text has no colon and so gives no key at all, yet the fields are still present.
    const Json report = EnvReport::_parseEnvReport("Microsoft Windows [Version 10.0.19045]");
    EXPECT_EQ(report["kernel"], "");
    EXPECT_TRUE(report["disk_total_mb"].is_null());
    EXPECT_EQ(report["package_manager"], "");
    EXPECT_EQ(report["node_ready"], false);
    EXPECT_TRUE(report.contains("node_hint"));
    EXPECT_EQ(report["writable"], false);
    // Too few columns leave the free size null, and a column that is not a number leaves the total
    // null. If both package managers are found, apk takes precedence.
    EXPECT_TRUE(EnvReport::_parseEnvReport("disk: a 1 2").at("disk_free_mb").is_null());
    EXPECT_TRUE(EnvReport::_parseEnvReport("disk: a x 2 y").at("disk_total_mb").is_null());
    EXPECT_EQ(EnvReport::_parseEnvReport("apk: /sbin/apk\napt-get: /usr/bin/apt-get")["package_manager"],
              "apk");
}

// Needs a Linux host with apt and a writable folder, as the values come from the running machine.
TEST(EnvReportTest, ReportsThisMachine) {
    const Json report = run(EnvReport::_envReport("内置沙箱"));
    EXPECT_EQ(report["ok"], true);
    EXPECT_TRUE(QString::fromStdString(report["kernel"].get<std::string>()).startsWith("Linux"));
    EXPECT_FALSE(report["uid"].get<std::string>().empty());
    EXPECT_TRUE(report["disk_total_mb"].is_number_integer());
    EXPECT_EQ(report["package_manager"], "apt");
    EXPECT_EQ(report["writable"], true);
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["environment"], "内置沙箱");
    EXPECT_EQ(report["profile"], "linux-host");
    std::vector<std::string> tail;
    for (auto it = report.begin(); it != report.end(); ++it)
        tail.push_back(it.key());
    // The added fields come after the parsed ones in this order, which the JSON type keeps as
    // inserted.
    const std::vector<std::string> last6(tail.end() - 6, tail.end());
    EXPECT_EQ(last6, (std::vector<std::string>{"ok", "single_environment", "platform", "environment",
                                               "linux_installed", "profile"}));
}
