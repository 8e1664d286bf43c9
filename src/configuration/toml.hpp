// The one way this project includes toml++: TOML 1.1, no exceptions, no library asserts.
#pragma once

// The library's asserts abort the process on some malformed headers, and under NDEBUG
// clang turns them into assumptions; keep NDEBUG out of its way and disable them.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_FLOAT_CHARCONV 1
#define TOML_ASSERT(expr) static_cast<void>(0)
#define TOML_ASSERT_ASSUME(expr) static_cast<void>(0)
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")
