/*
 * Answers the logger's HTTP requests for the pages, the static script and style, and the JSON API
 * under /api/v1/. Handle checks the method, then authentication, then picks a language from
 * Accept-Language and routes by path. Api finds a controller by name in a fresh m_collect() result
 * and serves its state, chart or events. The controller list is cached per language for one
 * wall-clock second in m_tiles, under m_cacheMutex. Every reply, errors included, passes through
 * Harden before it is returned.
 */
#include "logger/WebService.h"

#include <ctime>

#include "log/LogThread.h"
#include "logger/WebPages.h"

namespace logger {

namespace {

const char* const kJson = "application/json; charset=utf-8";

// Every answer: nothing of it runs in a frame or sniffs its type, and the
// pages load nothing from elsewhere.
void Harden(HttpReply& r) {
    r.headers.push_back("X-Content-Type-Options: nosniff");
    r.headers.push_back("X-Frame-Options: DENY");
    r.headers.push_back("Referrer-Policy: no-referrer");
    r.headers.push_back(
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src "
        "'self'; "
        "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

HttpReply JsonError(int status, const std::string& why) {
    HttpReply r = HttpReply::Error(status, why);
    r.contentType = kJson;
    r.body = "{\"error\":" + std::to_string(status) + ",\"message\":\"" + why + "\"}";
    return r;
}

bool IsControllerName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// The value of key in a query string ("from=2026-12-01&to=2026-12-17"); values
// here are dates, so no escapes are decoded.
std::string QueryValue(const std::string& query, const std::string& key) {
    size_t at = 0;
    // The <= lets an empty final part be looked at, so a query of "" is checked once and gives "".
    // The match includes '=', so "to" does not take "tox=1", and the first of repeated keys wins.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(at, end - at);
        if (part.compare(0, key.size() + 1, key + "=") == 0) return part.substr(key.size() + 1);
        at = end + 1;
    }
    return "";
}

int64_t SystemNow() {
    const LocalTime t = LocalTimeAt(::time(nullptr));
    // Local wall-clock time as seconds counted from day zero of qmp::DayNumber, so now / 86400
    // gives the day number Api uses for today.
    return qmp::DayNumber(static_cast<int>(t.year), t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           t.minute * 60 + t.second;
}

}  // namespace

// An out-of-range default language falls back to index 0 and a null now to SystemNow; m_tiles gets
// one cache slot per language.
WebService::WebService(Collect collect, std::vector<WebLanguage> languages, size_t defaultLanguage,
                       std::shared_ptr<BasicAuth> auth, Now now)
    : m_collect(std::move(collect)),
      m_languages(std::move(languages)),
      m_default(defaultLanguage < m_languages.size() ? defaultLanguage : 0),
      m_auth(std::move(auth)),
      m_now(now ? std::move(now) : Now(SystemNow)),
      m_tiles(m_languages.size()) {}

HttpReply WebService::Handle(const HttpRequest& request) {
    HttpReply reply;
    // The method is checked before authentication, so a POST gets 405 even without credentials.
    if (request.method != "GET" && request.method != "HEAD") {
        reply = HttpReply::Error(405, "only GET and HEAD");
        reply.headers.push_back("Allow: GET, HEAD");
    } else if (m_auth && !m_auth->Allows(request.authorization)) {
        reply = HttpReply::Error(401, "a user of the logger's auth_file, please");
        reply.headers.push_back("WWW-Authenticate: Basic realm=\"ats-logger\", charset=\"UTF-8\"");
    } else if (m_languages.empty()) {
        reply = HttpReply::Error(500, "no language");
    } else {
        const WebLanguage& language =
            m_languages[ChooseLanguage(request.acceptLanguage, m_languages, m_default)];
        const std::string& path = request.path;
        if (path == "/") {
            reply = {200, "text/html; charset=utf-8", FleetPage(language), {}};
        } else if (path == "/static/fleet.js") {
            reply = {200, "text/javascript; charset=utf-8", kFleetScript, {}};
        } else if (path == "/static/fleet.css") {
            reply = {200, "text/css; charset=utf-8", kFleetStyle, {}};
        } else if (path.rfind("/c/", 0) == 0) {
            const std::string name = path.substr(3);
            bool known = false;
            // The name's shape is checked first, so m_collect is not called for names that cannot
            // exist.
            if (IsControllerName(name))
                for (const ControllerView& c : m_collect()) known = known || c.name == name;
            reply = known ? HttpReply{200, "text/html; charset=utf-8", ControllerPage(language, name), {}}
                          : HttpReply::Error(404, "no controller of that name");
        } else if (path.rfind("/api/v1/", 0) == 0) {
            reply = Api(path.substr(8), request, language);
        } else {
            reply = HttpReply::Error(404, "Not Found");
        }
        // Vary is added only on this branch, where the body depends on the chosen language.
        reply.headers.push_back("Vary: Accept-Language");
    }
    Harden(reply);
    return reply;
}

HttpReply WebService::Api(const std::string& rest, const HttpRequest& request, const WebLanguage& language) {
    // The index comes from the address of language, which must therefore be an element of
    // m_languages, as Handle passes it.
    const size_t languageIndex = size_t(&language - m_languages.data());
    if (rest == "controllers") return {200, kJson, Tiles(languageIndex), {}};
    if (rest.rfind("controllers/", 0) != 0) return JsonError(404, "Not Found");
    std::string name = rest.substr(12), what;
    // A path of controllers/NAME/WHAT splits at the first slash after the name; without a slash,
    // what stays empty and the controller itself is returned.
    if (const size_t slash = name.find('/'); slash != std::string::npos) {
        what = name.substr(slash + 1);
        name.resize(slash);
    }
    if (!IsControllerName(name)) return JsonError(404, "no controller of that name");
    ControllerView found;
    bool known = false;
    for (ControllerView& c : m_collect())
        if (c.name == name) {
            found = std::move(c);
            known = true;
        }
    if (!known) return JsonError(404, "no controller of that name");
    if (what.empty()) return {200, kJson, ControllerJson(found, language, true), {}};
    const int64_t now = m_now();
    // This is floor division: with now = -1, (-1 - 86399) / 86400 gives -1, where plain division
    // would give 0.
    const int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
    if (what == "chart") return {200, kJson, ChartJson(found.logFolder, now), {}};
    if (what != "events") return JsonError(404, "Not Found");
    int64_t from = today, to = today;
    const std::string fromText = QueryValue(request.query, "from"), toText = QueryValue(request.query, "to");
    if ((!fromText.empty() && !qmp::ParseDay(fromText, from)) ||
        (!toText.empty() && !qmp::ParseDay(toText, to)))
        return JsonError(400, "from and to are days, YYYY-MM-DD");
    // A single given day stands for both ends; with neither, the range is just today.
    if (fromText.empty() && !toText.empty()) from = to;
    if (toText.empty() && !fromText.empty()) to = from;
    if (from > to) return JsonError(400, "from is after to");
    // Both ends count, so from equal to to is one day.
    if (to - from + 1 > kMaxEventDays) return JsonError(400, "at most 31 days per request");
    std::vector<std::u16string> names;
    for (const auto& d : found.columns) names.push_back(d.Name());
    return {200, kJson, SpanEventsJson(found.logFolder, from, to, names, language), {}};
}

std::string WebService::Tiles(size_t language) {
    const int64_t second = ::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        // The cache key is the current second from ::time, so all requests within one second share
        // a body. Two requests that miss together both build it, and the later write stays.
        if (m_tiles[language].second == second) return m_tiles[language].json;
    }
    // ControllersJson runs without the lock held, so a slow build does not block other requests.
    std::string json = ControllersJson(m_collect(), m_languages[language]);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_tiles[language] = {second, json};
    return json;
}

}  // namespace logger
