// PackedList: items as pushed, and a consuming pass that gives memory back without losing an item.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "configuration/packed_list.hpp"

using namespace quib::configuration;

namespace {

// Texts of lengths 0 to 96, bytes of every value, many times the release step in all.
std::vector<std::string> varied_texts(std::size_t count) {
    // Text i has length i % 97 and byte j of value (i * 31 + j) % 256. So text 0 is empty and text
    // 1 is the single byte 31.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (std::size_t j = 0; j < i % 97; ++j) text += static_cast<char>((i * 31 + j) % 256);
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

// 40,000 texts of mixed lengths, so consume crosses many memory-release points while items are
// checked.
TEST(PackedList, ConsumeSeesEveryItemIntactWhileGivingMemoryBack) {
    const std::vector<std::string> texts = varied_texts(40'000);
    TextList list;
    for (const std::string& text : texts) list.push_back(text);
    ASSERT_EQ(list.size(), texts.size());
    EXPECT_EQ(list[1], texts[1]);
    EXPECT_EQ(list[0], "");

    // The copy is taken before consuming, and its size is rechecked afterwards to show that
    // consuming the moved list leaves it untouched.
    const TextList copy = list;
    EXPECT_EQ(copy, list);
    std::size_t seen = 0;
    std::move(list).consume([&](std::string_view text) {
        ASSERT_EQ(text, texts[seen]) << "item " << seen;
        ++seen;
    });
    EXPECT_EQ(seen, texts.size());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(copy.size(), texts.size());
}

TEST(PackedList, ShapesKeepTheirDimensionsAndEmptyShapes) {
    // Covers a typical four-dimension shape, an empty shape and the largest 64-bit dimension
    // before the bulk items.
    ShapeList shapes{{1, 3, 224, 224}, {}, {UINT64_MAX}};
    for (std::uint64_t i = 0; i < 50'000; ++i) shapes.push_back(std::vector<std::uint64_t>(i % 5, i));
    std::size_t seen = 0;
    std::move(shapes).consume([&](std::span<const std::uint64_t> shape) {
        if (seen == 0) {
            EXPECT_EQ(std::vector<std::uint64_t>(shape.begin(), shape.end()), (std::vector<std::uint64_t>{1, 3, 224, 224}));
        } else if (seen == 1) {
            EXPECT_TRUE(shape.empty());
        } else if (seen == 2) {
            EXPECT_EQ(shape[0], UINT64_MAX);
        } else {
            // The three initial shapes come first, so seen - 3 recovers the i used when pushing.
            const std::uint64_t i = seen - 3;
            ASSERT_EQ(shape.size(), i % 5);
            for (std::uint64_t dimension : shape) ASSERT_EQ(dimension, i);
        }
        ++seen;
    });
    EXPECT_EQ(seen, 50'003u);
}
