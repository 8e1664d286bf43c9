// Unit tests of the configuration loader: reading, mapping, messages and position reports.
#include <gtest/gtest.h>

#include "configuration/loader.hpp"

using namespace quib::configuration;

TEST(Loader, EmptyFileGivesDefaults) {
    auto c = parse_configuration("");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->config.quantized_dtype, "asymmetric_quantized-8");
}
