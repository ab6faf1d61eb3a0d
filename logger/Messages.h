#pragma once
// The service's messages: one line each on standard error, which the journal
// keeps. Under systemd each line starts with its syslog priority ("<3>"), so
// the journal files errors as errors; on a terminal it reads as plain text.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace logger {

// How much of a value from the configuration or the network a message quotes.
constexpr size_t kEchoLimit = 80;

// value in double quotes for a message: at most kEchoLimit bytes of it (cut on
// a character boundary, then "..." and its full length), control characters
// as '?'. A hostile value must not flood the journal or drive a terminal.
std::string Echo(std::string_view value);

enum class Severity { Error = 3, Warning = 4, Info = 6 };

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // text is one line without the line end; safe from any thread.
    virtual void Message(Severity severity, const std::string& text) = 0;
};

class StderrSink final : public IMessageSink {
public:
    // With priority prefixes when standard error is the journal's stream.
    StderrSink();
    void Message(Severity severity, const std::string& text) override;

private:
    std::mutex m_mutex;
    bool m_prefix = false;
};

}  // namespace logger
