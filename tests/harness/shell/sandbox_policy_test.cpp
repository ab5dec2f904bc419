/*
 * Sends payloads to SandboxPolicy over a real store and checks both the replies and what ends up
 * in sandbox_policy.json. A set request is validated before anything is written, and the quota and
 * environment readers then work from the stored file, using defaults for what is absent or
 * unreadable. The check function is static and judges a single value without the store.
 */
#include "harness/shell/sandbox_policy.h"

#include <QFile>

#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class PolicyTest : public test::StoreFixture {
protected:
    // The base set-up runs first because the policy is built from *store on the next line.
    void SetUp() override {
        StoreFixture::SetUp();
        policy = std::make_unique<SandboxPolicy>(*store);
    }
    std::unique_ptr<SandboxPolicy> policy;
};

TEST_F(PolicyTest, RangeChecksRefuseAndWriteNothing) {
    struct Case {
        Json payload;
        const char* error;
    };
    // The string "15" is read as a number and then found to be below 16. The last row breaks two
    // ranges at once and gets the CPU message, which fixes the order of the checks.
    const Case cases[] = {
        {{{"cpu_percent", 0}}, "CPU 上限需在 1~100 之间"},
        {{{"cpu_percent", 101}}, "CPU 上限需在 1~100 之间"},
        {{{"memory_mb", 4097}}, "内存上限需在 16~4096 MB 之间"},
        {{{"memory_mb", "15"}}, "内存上限需在 16~4096 MB 之间"},
        {{{"timeout_seconds", 0}}, "超时需在 1~300 秒之间"},
        {{{"cpu_percent", 0}, {"memory_mb", 1}}, "CPU 上限需在 1~100 之间"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(policy->_sandboxPolicySet(c.payload)), (Json{{"ok", false}, {"error", c.error}}))
            << c.payload;
    }
    // A refused payload must not even create the file.
    EXPECT_FALSE(QFile::exists(store->file("sandbox_policy.json")));
}

TEST_F(PolicyTest, SetReadsValuesLenientlyAndStoresInOrder) {
    // "80" is accepted as a number. 300.9 is cut to 300 before the range check, or it would exceed
    // the limit of 300. The memory value isn't in the payload, so the reply shows its default of
    // 128.
    const Json reply =
        run(policy->_sandboxPolicySet(Json{{"cpu_percent", "80"}, {"timeout_seconds", 300.9}}));
    EXPECT_EQ(
        reply.dump(),
        R"({"ok":true,"quota":{"cpu_percent":80,"memory_mb":128,"timeout_seconds":300,"action_on_exceed":"refuse"},)"
        R"("environment":"内置沙箱"})");
    const Json stored = store->readJsonNow("sandbox_policy.json");
    EXPECT_EQ(stored["quota"]["cpu_percent"], 80);
    // Keys are collected by iteration because their order in the file is part of the check.
    // updated_at is stored but isn't in the reply.
    std::vector<std::string> keys;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"quota", "environment", "updated_at"}));
}

TEST_F(PolicyTest, EnvironmentOnlyKeepsTheQuotaAndEmptyEnvironmentKeepsTheName) {
    run(policy->_sandboxPolicySet(Json{{"environment", "远端沙箱（SSH）"}}));
    EXPECT_EQ(run(policy->_quota()), SandboxPolicy::defaultQuota());
    EXPECT_EQ(run(policy->environment()), "远端沙箱（SSH）");
    // An empty name counts as no change, so a caller can alter the quota without knowing the
    // current environment.
    run(policy->_sandboxPolicySet(Json{{"environment", ""}, {"memory_mb", 256}}));
    EXPECT_EQ(run(policy->environment()), "远端沙箱（SSH）");
    EXPECT_EQ(run(policy->_quota())["memory_mb"], 256);
}

TEST_F(PolicyTest, QuotaIgnoresUnknownKeysAndBrokenFiles) {
    // The unknown "gpu" is dropped, the known 70 is kept, and the values missing from the file are
    // filled in from the defaults.
    run(store->writeJson("sandbox_policy.json", Json{{"quota", {{"gpu", 1}, {"cpu_percent", 70}}}}));
    EXPECT_EQ(run(policy->_quota()).dump(),
              R"({"cpu_percent":70,"memory_mb":128,"timeout_seconds":5,"action_on_exceed":"refuse"})");
    // Written past the store so that the content can be invalid JSON. Readers must then answer
    // with defaults and not fail.
    QFile f(store->file("sandbox_policy.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{broken");
    f.close();
    EXPECT_EQ(run(policy->_quota()), SandboxPolicy::defaultQuota());
    EXPECT_EQ(run(policy->environment()), "内置沙箱");
}

TEST_F(PolicyTest, PolicyReplyDoesNotClaimUnenforcedIsolation) {
    const Json reply = run(policy->_sandboxPolicy());
    EXPECT_EQ(reply["environment"], "内置沙箱");
    // These two gates are reported as not enforced, so a client can't take the listed limits for
    // real isolation.
    EXPECT_EQ(reply["gates"]["file_isolation"]["enforced"], false);
    EXPECT_EQ(reply["gates"]["quota"]["enforced"], false);
    EXPECT_EQ(reply["gates"]["file_isolation"]["writable_roots"][0],
              (store->root() + "/sandbox").toStdString());
    EXPECT_EQ(reply["gates"]["module_gating"]["deny_by_default"].size(), 4u);
}

TEST_F(PolicyTest, Checks) {
    struct Case {
        Json payload;
        bool allowed;
    };
    // The first rows have no kind, and "OS" shows that letter case doesn't get a value past the
    // refusal list. A URL needs a scheme, and a path is refused when it contains a ".." step.
    const Case cases[] = {
        {{{"value", "OS"}}, false},
        {{{"value", "shutil"}}, false},
        {{{"value", "json"}}, true},
        {{{"kind", "url"}, {"value", "https://x.example"}}, true},
        {{{"kind", "url"}, {"value", "no scheme"}}, false},
        {{{"kind", "path"}, {"value", "a/../b"}}, false},
        {{{"kind", "path"}, {"value", "a/b"}}, true},
    };
    for (const auto& c : cases) {
        const Json reply = SandboxPolicy::check(c.payload);
        EXPECT_EQ(reply["allowed"], c.allowed) << c.payload;
        EXPECT_EQ(reply["reason"], c.allowed ? "命中内置策略白名单" : "命中内置策略拒绝规则");
    }
}

}  // namespace
