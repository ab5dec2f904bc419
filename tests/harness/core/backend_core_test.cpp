/*
 * Pins the shape of replies and the lenient reading of loosely typed JSON, where unusable input
 * gives the caller's fallback instead of an exception.
 */
#include "harness/core/backend_core.h"

#include <limits>

#include "support/test_support.h"

using namespace pavlune;

TEST(BackendCoreTest, OkPutsOkFirstThenTheExtraEntries) {
    EXPECT_EQ(BackendCore::_ok().dump(), R"({"ok":true})");
    // "b" before "a" shows that insertion order is kept, not sorted.
    EXPECT_EQ(BackendCore::_ok({{"b", 1}, {"a", 2}}).dump(), R"({"ok":true,"b":1,"a":2})");
    EXPECT_EQ(BackendCore::_err("坏了").dump(), R"({"ok":false,"error":"坏了"})");
}

TEST(BackendCoreTest, ActionIsReadLeniently) {
    EXPECT_EQ(BackendCore::_action(Json{{"action", "list"}}), "list");
    EXPECT_EQ(BackendCore::_action(Json{{"action", 3}}), "3");
    EXPECT_EQ(BackendCore::_action(Json::object(), "describe"), "describe");
    EXPECT_EQ(BackendCore::_action(Json::array(), "x"), "x");
}

TEST(BackendCoreTest, AsIntAndAsDoubleNeverThrow) {
    struct Case {
        Json value;
        qint64 asInt;
        double asDouble;
    };
    // Numbers truncate toward zero, so -7.9 gives -7. The text "1.5" is no whole number and falls
    // back as an integer, and 1e300 does so because it exceeds 64 bits.
    const Case cases[] = {
        {7, 7, 7.0},
        {7.9, 7, 7.9},
        {-7.9, -7, -7.9},
        {" 12 ", 12, 12.0},
        {"1.5", -1, 1.5},
        {"abc", -1, -1.0},
        {nullptr, -1, -1.0},
        {true, -1, -1.0},
        {Json::array(), -1, -1.0},
        {1e300, -1, 1e300},
        {std::numeric_limits<double>::quiet_NaN(), -1, -1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackendCore::_asInt(c.value, -1), c.asInt) << c.value.dump();
        // For NaN only the integer reading is compared.
        if (c.value.is_number_float() && std::isnan(c.value.get<double>()))
            continue;
        EXPECT_DOUBLE_EQ(BackendCore::_asDouble(c.value, -1.0), c.asDouble) << c.value.dump();
    }
}
