/*
 * Reads the auth file into name and hash pairs, makes new lines for it, and checks HTTP basic
 * authentication headers against those pairs. ParseAuthFile validates each line with IsUserName
 * and IsModernHash, and MakeAuthLine produces lines that pass the same checks. BasicAuth::Allows
 * decodes the header with DecodeBase64, hashes the password with crypt_r under the stored hash's
 * own settings, and compares the result with SameBytes. It then remembers the exact header value
 * in a map shared between threads under a mutex.
 */
#include "logger/WebAuth.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace logger {

namespace {

// A pass counts again without a hash for this long; at most this many are kept.
constexpr auto kPassKept = std::chrono::minutes(5);
constexpr size_t kPassesKept = 64;

bool IsUserName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == '@'))
            return false;
    return true;
}

// Hashes crypt(3) can check: the "$id$" methods and nothing weaker.
bool IsModernHash(std::string_view hash) {
    for (const char* prefix : {"$y$", "$gy$", "$7$", "$2b$", "$2y$", "$6$", "$5$"})
        if (hash.rfind(prefix, 0) == 0) return hash.size() > std::strlen(prefix) + 8;
    return false;
}

bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are OR-ed together and the loop always runs the full length, so the time taken
    // does not depend on where the first differing byte is; only a length mismatch returns early.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::vector<AuthUser> ParseAuthFile(std::string_view text, std::vector<std::string>& errors) {
    std::vector<AuthUser> users;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // number counts every line, blank and comment lines included, so the reported numbers
        // match an editor's.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        // The split is at the first colon, so the hash keeps any later colons.
        const size_t colon = line.find(':');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (colon == std::string_view::npos) {
            errors.push_back(where + "not \"user:hash\"");
            continue;
        }
        AuthUser u{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
        if (!IsUserName(u.name)) {
            errors.push_back(where + "a user name is letters, digits, '-', '_', '.' and '@' (at most 64)");
        } else if (!IsModernHash(u.hash)) {
            errors.push_back(where + "the hash of " + u.name +
                             " is not one crypt(3) makes with a method of today (make it with "
                             "ats-logger --hash-password)");
        } else {
            for (const AuthUser& seen : users)
                if (seen.name == u.name) errors.push_back(where + u.name + " is given twice");
            users.push_back(std::move(u));
        }
    }
    // An empty file gets this error only when no other fault was found.
    if (users.empty() && errors.empty()) errors.push_back("no users in it");
    return users;
}

std::string MakeAuthLine(const std::string& user, const std::string& password) {
    // A NUL inside the password is refused because c_str would cut the password short there.
    if (!IsUserName(user) || password.empty() || password.find('\0') != std::string::npos) return "";
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null random bytes: the library takes them from the system.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt)) return "";
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    // A result that starts with '*' is crypt's failure marker, not a hash.
    if (!hash || hash[0] == '*') return "";
    return user + ":" + hash;
}

bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    // Padding is required, so the length must be a multiple of 4.
    if (text.size() % 4 != 0) return false;
    unsigned bits = 0;
    int have = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int v;
        // '=' is accepted only in the last two places and only when followed by another '=' or the
        // end; it stops decoding.
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '='))
            break;
        else
            return false;
        // Each character adds six bits, and a byte is taken whenever eight are held. For "TWE=",
        // the 18 bits of T, W and E give 'M' and 'a', and the two leftover bits are dropped.
        bits = (bits << 6) | unsigned(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out += static_cast<char>((bits >> have) & 0xFF);
        }
    }
    return true;
}

bool BasicAuth::Allows(const std::string& authorization) {
    // The 1024-byte cap is checked before any decoding, and the scheme match is case-sensitive.
    if (authorization.size() > 1024 || authorization.compare(0, 6, "Basic ") != 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_passed.find(authorization);
        // A remembered header counts only while it is under five minutes old. The lock is released
        // before hashing, so a slow check does not hold up other requests.
        if (it != m_passed.end() && Clock::now() - it->second < kPassKept) return true;
    }
    std::string pair;
    if (!DecodeBase64(authorization.substr(6), pair)) return false;
    const size_t colon = pair.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = pair.substr(0, colon), password = pair.substr(colon + 1);
    // An unknown name costs a hash too, so the time of an answer does not
    // tell which names exist.
    const AuthUser* user = m_users.empty() ? nullptr : &m_users.front();
    bool known = false;
    for (const AuthUser& u : m_users)
        if (u.name == name) {
            user = &u;
            known = true;
        }
    if (!user) return false;
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), user->hash.c_str(), data.get());
    // known is tested only after crypt_r has run, so a name that matched nobody still costs one
    // hash against the first user's hash.
    if (!known || !hash || !SameBytes(hash, user->hash)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // At 64 entries the whole map is dropped rather than one entry, and those headers are hashed
    // again on their next use.
    if (m_passed.size() >= kPassesKept) m_passed.clear();
    m_passed[authorization] = Clock::now();
    return true;
}

}  // namespace logger
