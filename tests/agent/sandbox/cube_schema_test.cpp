/*
 * Pins what a capability contract accepts: the shipped one is loaded and compared with the
 * expected operations, then hand-written JSON goes through CubeContract::parse. Wrong types at the
 * root or in allowDegrade raise CubeContractError, while oddities in other fields are converted,
 * replaced by defaults or dropped.
 */
#include "agent/sandbox/cube_schema.h"

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

TEST(CubeSchemaTest, ShippedContractDeclaresTheOperationsOnTheBuiltInBackend) {
    const CubeContract contract = run(CubeContract::load());
    EXPECT_FALSE(contract.allowDegrade);
    EXPECT_EQ(contract.names(), QStringList({"eval_expression", "run_test", "file_read", "sql_query"}));
    for (const CubeSpec& cube : contract.cubes) {
        EXPECT_EQ(cube.backend, kBuiltinBackend) << cube.name.toStdString();
        EXPECT_FALSE(cube.allowDegrade);
    }
    EXPECT_EQ(contract.find("eval_expression")->requirements, QStringList({"isolatedExec", "safeEval"}));
    EXPECT_EQ(contract.find("run_test")->requirements, QStringList({"isolatedExec", "safeEval"}));
    EXPECT_EQ(contract.find("file_read")->requirements, QStringList({"isolatedExec", "fsRead"}));
    EXPECT_EQ(contract.find("sql_query")->requirements, QStringList({"isolatedExec", "localDB"}));
    // An undeclared operation yields a null pointer, not an exception, so a caller has to test the
    // result of find.
    EXPECT_EQ(contract.find("shell"), nullptr);
}

TEST(CubeSchemaTest, BrokenContractsFailWithTheirMessage) {
    // A null root is refused like an array. The messages give the JSON type received, and a field
    // inside an operation is prefixed with its name: in the sixth case "a" passes and
    // "b.allowDegrade" is reported.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "cube_schema.json 根节点不是对象"},
        {R"("cubes")", "cube_schema.json 根节点不是对象"},
        {R"(null)", "cube_schema.json 根节点不是对象"},
        {R"({"allowDegrade": "true"})", "契约字段 \"allowDegrade\" 必须是严格布尔值，收到: string"},
        {R"({"allowDegrade": 1})", "契约字段 \"allowDegrade\" 必须是严格布尔值，收到: number"},
        {R"({"cubes": {"a": {}, "b": {"allowDegrade": "true"}}})",
         "契约字段 \"b.allowDegrade\" 必须是严格布尔值，收到: string"},
        {R"({"cubes": {"a": {"allowDegrade": []}}})",
         "契约字段 \"a.allowDegrade\" 必须是严格布尔值，收到: array"},
    };
    for (const auto& [document, message] : cases) {
        try {
            CubeContract::parse(Json::parse(document));
            // Reached only when parse returns; without it a contract that wrongly parses would
            // pass the test.
            ADD_FAILURE() << "parsed: " << document;
        } catch (const CubeContractError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(message)) << document;
            // what() puts the type name before the message.
            EXPECT_EQ(QString::fromUtf8(error.what()), "CubeContractError: " + QString::fromUtf8(message));
        }
    }
}

TEST(CubeSchemaTest, LenientShapesAreReadAsDocumented) {
    const CubeContract contract = CubeContract::parse(Json::parse(R"({
        "schemaVersion": "x", "backends": 3, "capabilities": [],
        "allowDegrade": null,
        "cubes": {
            "plain": {"description": 5},
            "numbered": {"backend": 5, "requires": ["fsRead", 7]},
            "stringy": {"requires": "fsRead", "allowDegrade": true},
            "nulls": {"backend": null, "allowDegrade": null},
            "flag": true,
            "list": []
        }
    })"));
    EXPECT_FALSE(contract.allowDegrade);
    // Names keep the order of the document, and "flag" and "list" are dropped because their values
    // are not objects.
    EXPECT_EQ(contract.names(), QStringList({"plain", "numbered", "stringy", "nulls"}));
    EXPECT_EQ(contract.find("plain")->backend, kBuiltinBackend);
    EXPECT_TRUE(contract.find("plain")->requirements.isEmpty());
    EXPECT_EQ(contract.find("numbered")->backend, "5");
    // Array items are turned into text, so 7 becomes "7"; a bare string in place of the array
    // gives no requirements at all, as "stringy" shows.
    EXPECT_EQ(contract.find("numbered")->requirements, QStringList({"fsRead", "7"}));
    EXPECT_TRUE(contract.find("stringy")->requirements.isEmpty());
    // The flag belongs to this operation alone; the contract-wide one stays false.
    EXPECT_TRUE(contract.find("stringy")->allowDegrade);
    EXPECT_EQ(contract.find("nulls")->backend, kBuiltinBackend);
    EXPECT_FALSE(contract.find("nulls")->allowDegrade);

    EXPECT_TRUE(CubeContract::parse(Json::object()).cubes.empty());
    // An array under "cubes" is no error, and the contract-wide flag is still read.
    EXPECT_TRUE(CubeContract::parse(Json::parse(R"({"cubes": [1], "allowDegrade": true})")).allowDegrade);
}
