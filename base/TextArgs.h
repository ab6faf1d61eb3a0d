#pragma once
// Message patterns with numbered places: "%1 records written to %2".
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace TextUtil {

// pattern with %1 .. %9 replaced by the arguments; a place without an
// argument, and any other "%", stays as it is.
std::u16string Substitute(std::u16string_view pattern, std::span<const std::u16string_view> args);

inline std::u16string Substitute(std::u16string_view pattern,
                                 std::initializer_list<std::u16string_view> args) {
    return Substitute(pattern, std::span<const std::u16string_view>(args.begin(), args.size()));
}

}  // namespace TextUtil
