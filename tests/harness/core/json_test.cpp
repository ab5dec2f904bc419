/*
 * Checks JSON reading around one nesting limit, then the conversion of values to text. parseJson
 * throws JsonTooDeep for depth and parse_error for malformed text, while parseJsonOrDiscarded
 * turns both into a discarded value. The helpers that copy or print have to check depth
 * themselves, because a value built in memory never went through the parser. The text tests hold
 * the direct UTF-8 route to the result of the route through QString.
 */
#include "harness/core/json.h"

#include <limits>

#include "harness/core/json_args.h"
#include "harness/core/json_utf8.h"
#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::deepArray;
using pavlune::test::deepArrayText;

namespace {

TEST(JsonDepthTest, ParsingAcceptsTheLimitAndRefusesOneLevelMore) {
    const QByteArray atLimit = deepArrayText(kJsonDepthLimit);
    const Json parsed = parseJson(atLimit);
    EXPECT_FALSE(nestsDeeperThan(parsed));
    // Exactly at the limit is still accepted, so the same value must count as too deep for a limit
    // one lower.
    EXPECT_TRUE(nestsDeeperThan(parsed, kJsonDepthLimit - 1));
    EXPECT_EQ(dumpLenient(parsed), atLimit.toStdString());

    EXPECT_THROW(parseJson(deepArrayText(kJsonDepthLimit + 1)), JsonTooDeep);
    // Objects count as levels too: an array at the limit inside one object is one level too many.
    EXPECT_THROW(parseJson(R"({"a":)" + deepArrayText(kJsonDepthLimit) + "}"), JsonTooDeep);
    EXPECT_TRUE(parseJsonOrDiscarded(deepArrayText(kJsonDepthLimit + 1)).is_discarded());
}

TEST(JsonDepthTest, HundredThousandLevelsAreRefusedWithoutEndingTheProcess) {
    // Recursing once per level could exhaust the stack here, which ends the process and cannot be
    // caught like an exception.
    const QByteArray text = R"({"choices":)" + deepArrayText(100000) + "}";
    try {
        parseJson(text);
        FAIL() << "expected JsonTooDeep";
    } catch (const JsonTooDeep& error) {
        EXPECT_STREQ(error.what(), "JSON 嵌套超过 256 层，已拒绝");
    }
    EXPECT_TRUE(parseJsonOrDiscarded(text).is_discarded());
}

TEST(JsonDepthTest, MalformedTextStaysAParseErrorAndScalarsHaveNoDepth) {
    EXPECT_THROW(parseJson(QByteArray("[1,")), Json::parse_error);
    EXPECT_TRUE(parseJsonOrDiscarded(QByteArray("{\"a\"")).is_discarded());
    EXPECT_EQ(parseJson(QByteArray(R"({"a":[1,{"b":2}]})"))["a"][1]["b"], 2);
    // A scalar has depth 0 and an empty array depth 1, so a limit of 0 admits 3 but not [].
    EXPECT_FALSE(nestsDeeperThan(Json(3), 0));
    EXPECT_TRUE(nestsDeeperThan(Json::array(), 0));
}

TEST(JsonDepthTest, ReadsEveryKindOfValueAsTheLibrarysOwnReader) {
    // The value of "u" is 2^64 - 1, past the signed range, so a reader that kept whole numbers
    // only as signed would be found out.
    std::string text = R"({"s":"a\"\u00e9中","i":-7,"u":18446744073709551615,"f":1.5e-3,"t":true,"n":null,)"
                       R"("e":{},"z":[],"nested":{"k":[1,[2,{"deep":[3]}]]},"list":[)";
    // A long list of objects: each one that ends must not cost a walk of the list.
    for (int i = 0; i < 20000; ++i)
        text += (i ? "," : "") + std::string(R"({"keyword":"k)") + std::to_string(i) + R"(","count":)" +
                std::to_string(i) + "}";
    text += "]}";
    const Json parsed = parseJson(text);
    EXPECT_EQ(parsed, Json::parse(text));
    // Equality treats 1 and 1.0 as the same, but their printed texts differ, so this also catches
    // a number read as the wrong kind.
    EXPECT_EQ(parsed.dump(), Json::parse(text).dump());
    EXPECT_EQ(parsed["list"].size(), 20000U);
    EXPECT_THROW(parseJson(text + "x"), Json::parse_error);
    // Without its last character the outer object stays open.
    EXPECT_TRUE(parseJsonOrDiscarded(text.substr(0, text.size() - 1)).is_discarded());
}

TEST(JsonDepthTest, HelpersThatCopyOrPrintRefuseAValueBuiltTooDeep) {
    // Such a value can only be built in memory (the parser refuses it); the helpers must not recurse
    // into it.
    const Json deep = {{"payload", deepArray(100000)}};
    EXPECT_TRUE(nestsDeeperThan(deep));
    EXPECT_THROW(valueAt(deep, "payload"), JsonTooDeep);
    EXPECT_THROW(textAt(deep, "payload"), JsonTooDeep);
    EXPECT_THROW(dumpLenient(deep), JsonTooDeep);
    EXPECT_THROW(u8TextAt(deep, "payload"), JsonTooDeep);
    // A missing key leaves nothing to copy, so the fallback comes back although the object itself
    // is too deep.
    EXPECT_EQ(valueAt(deep, "missing", 7), 7);
}

// Text read straight from its UTF-8 bytes is the text a trip through UTF-16 gives, also where the
// bytes are malformed or start with a byte-order mark that the decoding drops.
TEST(JsonTextTest, Utf8TextEqualsTheTextOfTheValue) {
    // The explicit length of 10 keeps the text after the NUL, where a plain literal would end at
    // "nul".
    const std::string texts[] = {
        "",
        "plain",
        "检索 ü",
        "\xF0\x9F\x98\x80 four bytes",
        std::string("nul\0inside", 10),
        "\xEF\xBB\xBF"
        "mark first",
        "mark \xEF\xBB\xBF"
        "inside",
        "overlong \xC0\xAF",
        "surrogate \xED\xA0\x80",
        "beyond \xF4\x90\x80\x80",
        "cut off \xE4\xB8",
        "stray \x80 continuation",
        "\xEF\xBF\xBE noncharacter",
    };
    std::vector<Json> values(std::begin(texts), std::end(texts));
    // Values that are not strings become text as well, and the array holds a broken byte so that
    // malformed text inside a container is covered.
    for (const Json& other :
         {Json(nullptr), Json(3), Json(2.5), Json(true), Json::array({"a\xC0", 1}), Json{{"k", "检"}}})
        values.push_back(other);
    // Whole numbers of every kind and at their limits.
    for (const Json& number : {Json(0), Json(-7), Json(std::numeric_limits<qint64>::min()),
                               Json(std::numeric_limits<qint64>::max()),
                               Json(std::numeric_limits<quint64>::max()), Json(-0.0), Json(1e300)})
        values.push_back(number);
    for (const Json& value : values) {
        // The message is dumped with replacement because the default dump throws on malformed
        // UTF-8, which would hide the mismatch being reported.
        EXPECT_EQ(u8TextOf(value), u8(textOf(value)))
            << value.dump(-1, ' ', true, Json::error_handler_t::replace);
        const Json object = {{"key", value}};
        EXPECT_EQ(u8TextAt(object, "key"), u8(textAt(object, "key")));
    }
    EXPECT_EQ(u8TextAt(Json{{"key", 1}}, "missing"), "");
    // A value that is not an object has no keys and reads as empty text, like a missing key.
    EXPECT_EQ(u8TextAt(Json::array({1}), "key"), "");
}

TEST(JsonArgsTest, TextsAtReadsOnlyAnArrayAndEachElementAsText) {
    const Json args = {{"ids", {"b", 3, nullptr, true}}, {"one", "a"}, {"map", {{"k", 1}}}};
    // null becomes an empty text instead of being dropped, so positions in the list still match
    // the array.
    EXPECT_EQ(textsAt(args, "ids"), (QStringList{"b", "3", "", "true"}));
    // A single text is not wrapped into a list of one.
    EXPECT_TRUE(textsAt(args, "one").isEmpty());
    EXPECT_TRUE(textsAt(args, "map").isEmpty());
    EXPECT_TRUE(textsAt(args, "missing").isEmpty());
    EXPECT_TRUE(textsAt(Json::array({1}), "ids").isEmpty());
}

}  // namespace
