#pragma once
// The fleet page's files, all inside the program: the two pages, their style
// sheet and their script. The pages carry their texts as JSON; the script
// fills them from the API and polls it, without any library or other site.
#include <string>

#include "logger/WebText.h"

namespace logger {

// "/": a tile per controller.
std::string FleetPage(const WebLanguage& language);
// "/c/<name>": one controller; name is letters, digits, '-' and '_'.
std::string ControllerPage(const WebLanguage& language, const std::string& name);

extern const char* const kFleetScript;  // /static/fleet.js
extern const char* const kFleetStyle;   // /static/fleet.css

}  // namespace logger
