#pragma once
// The fleet page's languages: English and Russian, each captured from its
// language file while that is loaded (the language table is one per process),
// with the events' texts; and the choice of one for a request.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/core/Events.h"

namespace logger {

struct WebLanguage {
    std::string code;                         // "en", "ru": the page's lang attribute
    std::map<std::string, std::string> page;  // the WEB_ keys, UTF-8
    std::shared_ptr<const qmp::EventTexts> events;
    // The text of a WEB_ key; the key itself when unknown.
    std::string Get(const std::string& key) const;
};

// English and Russian from languageDir ("english.lng", "russian.lng"); a key
// a file lacks has its English text. False with error set when a file cannot
// be read. Loads each file in turn: call it before any worker runs.
bool CaptureWebLanguages(const std::string& languageDir, std::vector<WebLanguage>& out, std::string& error);

// The language whose code a request's Accept-Language names first (by its
// q values, then its order); fallback when it names none of them.
size_t ChooseLanguage(const std::string& acceptLanguage, const std::vector<WebLanguage>& languages,
                      size_t fallback);

}  // namespace logger
