// Fuzzes the logger's configuration reading with arbitrary file content:
// nothing may crash or hang, and the nesting scanner that guards the TOML
// parser must follow every text the parser accepts to its end (a scanner that
// stopped early on valid TOML would refuse a good file; one that lost its way
// could let deep nesting through).
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logger/ConfigShape.h"
#include "logger/LoggerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string source = "fuzz.toml";
    const logger::ConfigResult result = logger::ParseConfig(text, source, "/L");
    for (const auto& e : result.errors)
        if (e.size() > 1000) std::abort();

    const logger::ShapeResult shape = logger::ScanShape(text);
    if (shape.followed > size || shape.line < 1) std::abort();
    // Only within the limits is the parser safe to run on the whole text.
    if (!shape.fault.empty()) return 0;
    bool parsed = true;
    try {
        (void)toml::parse(text, source);
    } catch (const toml::parse_error&) {
        parsed = false;
    }
    if (parsed && shape.followed != size) std::abort();
    return 0;
}
