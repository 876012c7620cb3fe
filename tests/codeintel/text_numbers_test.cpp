#include "codeintel/text_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodrel::codeintel {
namespace {

// Numbers follow the order texts were first added and hold while the table grows many times
// over; texts that are prefixes of one another, or empty, are texts of their own.
TEST(TextNumbers, NumbersTextsInTheOrderFirstAddedThroughEveryGrowth) {
  TextNumbers numbers;
  EXPECT_TRUE(numbers.empty());
  EXPECT_FALSE(numbers.find(""));
  std::vector<std::string> texts = {"", "file:", "file:a", "a"};
  for (int i = 0; i < 5000; ++i) texts.push_back("file:" + std::to_string(i * 7919));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(numbers.add(texts[i]), i);
    EXPECT_EQ(numbers.add(texts[i / 2]), i / 2);  // again: the number it was given
  }
  ASSERT_EQ(numbers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(numbers.find(texts[i]), i);
    EXPECT_EQ(numbers.textOf(static_cast<std::uint32_t>(i)), texts[i]);
  }
  for (const char* absent : {"file", "file:x", "b", "file:7919 "}) {
    EXPECT_FALSE(numbers.find(absent)) << absent;
  }
}

}  // namespace
}  // namespace nodrel::codeintel
