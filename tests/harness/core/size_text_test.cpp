#include "harness/core/size_text.h"

#include "support/test_support.h"

using namespace pavlune;

TEST(SizeTextTest, PicksTheUnitByMagnitude) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},       {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {2097152, "2.0 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}
