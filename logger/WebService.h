#pragma once
// The fleet page and its read-only API, beside /metrics on the [http]
// listener: GET and HEAD only; nothing is ever read from disk but the
// controllers' own day files, by the event and chart code; every page,
// script and style is inside the program.
//
//   /                                    the fleet: a tile per controller
//   /c/NAME                              one controller
//   /api/v1/controllers                  the tiles' data
//   /api/v1/controllers/NAME             one controller's data
//   /api/v1/controllers/NAME/events?from=YYYY-MM-DD&to=YYYY-MM-DD
//                                        its events from the day files (31 days at most)
//   /api/v1/controllers/NAME/chart       its last 24 hours by minute
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/Fleet.h"
#include "logger/HttpServer.h"
#include "logger/WebAuth.h"
#include "logger/WebText.h"

namespace logger {

// Days one events request may span.
constexpr int64_t kMaxEventDays = 31;

class WebService {
public:
    using Collect = std::function<std::vector<ControllerView>()>;
    // Local seconds now, as the event code counts them (tests give their own).
    using Now = std::function<int64_t()>;
    // auth null: no login asked.
    WebService(Collect collect, std::vector<WebLanguage> languages, size_t defaultLanguage,
               std::shared_ptr<BasicAuth> auth, Now now = nullptr);

    HttpReply Handle(const HttpRequest& request);

private:
    HttpReply Api(const std::string& rest, const HttpRequest& request, const WebLanguage& language);
    // The tiles' JSON of this second in this language: every open page asks
    // each second, and they share one rendering.
    std::string Tiles(size_t language);

    Collect m_collect;
    std::vector<WebLanguage> m_languages;
    size_t m_default;
    std::shared_ptr<BasicAuth> m_auth;
    Now m_now;
    std::mutex m_cacheMutex;
    struct Cached {
        int64_t second = -1;
        std::string json;
    };
    std::vector<Cached> m_tiles;  // per language
};

}  // namespace logger
