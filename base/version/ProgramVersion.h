#pragma once
// "--version" and "--help" of the panel and the viewer, answered before any
// window system is touched, so that they work without a display.
#include <cstdio>
#include <cstring>

#include "base/version/AtsVersion.h"

namespace ProgramVersion {

// Prints "<program> <version>" for a lone "--version", or `usage` for a lone
// "--help", and returns true; false for anything else.
inline bool Answer(int argc, char** argv, const char* program, const char* usage) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program, ATS_VERSION);
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return true;
    }
    return false;
}

}  // namespace ProgramVersion
