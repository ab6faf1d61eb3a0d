/*
 * Replaces %1 .. %9 in a UTF-16 pattern with arguments from a span, in one left-to-right pass.
 */
#include "base/TextArgs.h"

namespace TextUtil {

std::u16string Substitute(std::u16string_view pattern, std::span<const std::u16string_view> args) {
    std::u16string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] >= u'1' &&
            pattern[i + 1] <= u'9') {
            // "%2" takes args[1]. With two arguments "%3" stays as it is, and "%%1" gives "%"
            // followed by the first argument.
            const size_t n = static_cast<size_t>(pattern[i + 1] - u'1');
            if (n < args.size()) {
                out += args[n];
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

}  // namespace TextUtil
