// A list of texts shared in pieces: every text in its place across piece ends, and a copy (what a
// write on the pool holds) never sees a change made afterwards.
#include "harness/store/shared_texts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace pavlune;

namespace {

SharedTexts::Text textOf(const std::string& text) {
    return std::make_shared<const std::string>(text);
}

// The texts in order, one per line.
std::string lines(const SharedTexts& texts) {
    std::string all;
    for (const SharedTexts::Text& text : texts)
        all += *text + "\n";
    return all;
}

std::vector<SharedTexts::Text> numbered(size_t count) {
    std::vector<SharedTexts::Text> texts;
    for (size_t i = 0; i < count; ++i)
        texts.push_back(textOf(std::to_string(i)));
    return texts;
}

std::string numberedLines(size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i)
        all += std::to_string(i) + "\n";
    return all;
}

// Sizes around the ends of pieces, a list built whole and one grown a text at a time hold the same.
TEST(SharedTextsTest, ListsBuiltWholeOrGrownHoldEveryTextInOrder) {
    for (const size_t count : {0, 1, 255, 256, 257, 512, 600}) {
        SCOPED_TRACE(count);
        const SharedTexts whole(numbered(count));
        SharedTexts grown;
        for (const SharedTexts::Text& text : numbered(count))
            grown.push_back(text);
        EXPECT_EQ(whole.size(), count);
        EXPECT_EQ(grown.size(), count);
        EXPECT_EQ(whole.empty(), count == 0);
        EXPECT_EQ(lines(whole), numberedLines(count));
        EXPECT_EQ(lines(grown), numberedLines(count));
    }
}

// A text replaced or added at a piece's start, middle or end changes only its own place; a copy
// taken before keeps every text it had.
TEST(SharedTextsTest, AChangeShowsInItsPlaceAndNeverInAnEarlierCopy) {
    struct Case {
        size_t count;
        size_t index;  // == count: a text added at the end
    };
    const std::vector<Case> cases = {{600, 0},   {600, 255}, {600, 256}, {600, 300}, {600, 599},
                                     {600, 600}, {512, 512}, {256, 256}, {0, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.count) + " " + std::to_string(test.index));
        SharedTexts texts(numbered(test.count));
        const SharedTexts before = texts;
        if (test.index < test.count)
            texts.set(test.index, textOf("changed"));
        else
            texts.push_back(textOf("changed"));
        std::vector<SharedTexts::Text> expected = numbered(test.count);
        if (test.index < test.count)
            expected[test.index] = textOf("changed");
        else
            expected.push_back(textOf("changed"));
        EXPECT_EQ(lines(texts), lines(SharedTexts(expected)));
        EXPECT_EQ(*texts[test.index], "changed");
        EXPECT_EQ(lines(before), numberedLines(test.count));
    }
}

}  // namespace
