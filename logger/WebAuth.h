#pragma once
// Who may see the fleet page and the API when they are served beyond this
// machine: an auth file of "user:hash" lines, the hash as crypt(3) makes it
// (`ats-logger --hash-password USER` writes such a line), checked against
// HTTP basic authentication.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logger {

struct AuthUser {
    std::string name;
    std::string hash;
    bool operator==(const AuthUser&) const = default;
};

// The users of an auth file's text: blank lines and '#' comments are skipped.
// Each fault ("line N: why") goes to errors; a file without users is one.
std::vector<AuthUser> ParseAuthFile(std::string_view text, std::vector<std::string>& errors);

// "user:hash" with a fresh salt, the system's preferred method (yescrypt);
// "" when the name cannot go in the file or hashing fails.
std::string MakeAuthLine(const std::string& user, const std::string& password);

// RFC 4648 base64; false on anything else.
bool DecodeBase64(std::string_view text, std::string& out);

class BasicAuth {
public:
    explicit BasicAuth(std::vector<AuthUser> users) : m_users(std::move(users)) {}

    // Whether the Authorization header's value names a user and its password.
    // A pass is remembered for a while: a hash costs tens of milliseconds by
    // design, and every open page asks each second.
    bool Allows(const std::string& authorization);

private:
    using Clock = std::chrono::steady_clock;
    std::vector<AuthUser> m_users;
    std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_passed;  // header value, when checked
};

}  // namespace logger
