#pragma once
// Limits a configuration text is held to before the TOML parser sees it. The
// parser builds a table per key level and recurses as deep: forty thousand
// dotted keys fit in 80 KB and take the process down, so size alone is no
// guard. The scanner here follows TOML's strings, comments, keys and brackets,
// and no more, so the depth it counts is the depth the parser would build.
#include <cstddef>
#include <string>
#include <string_view>

namespace logger {

constexpr size_t kMaxConfigBytes = 1024 * 1024;
// Dotted keys, [table] header keys, inline tables and arrays each add one.
constexpr int kMaxKeyLevels = 16;

struct ShapeResult {
    // Set when a limit is exceeded: the text is refused.
    std::string fault;
    // The line of the fault, or of the place where following stopped.
    int line = 1;
    // Bytes the scanner followed: the whole text, or up to the first place
    // whose syntax it cannot make out. Only these may reach the parser, which
    // then reports the mistake there and never reads what was not counted.
    size_t followed = 0;
};

ShapeResult ScanShape(std::string_view text);

}  // namespace logger
