// Stand-in of the event log tool: "wevtutil qe LOG /c:N /rd:true /f:text" shows the newest N
// events of a log, newest first. The product's own log comes from the event-log file
// (TOVIX_EVENTLOG_FILE, one JSON object per line); "application" and "system" from the system
// log, "security" from the authentication log.
#include "platform/text.h"
#include "standins/wintools/tool_support.h"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <strings.h>

namespace {

// The text of a string field of a JSON line; the first element for an array of strings.
std::string jsonField(const std::string& line, const std::string& name) {
    // A missing key yields an empty string, which the caller prints as an empty field.
    std::size_t at = line.find("\"" + name + "\":");
    if (at == std::string::npos)
        return std::string();
    // Skips the key, its quotes and the colon (name plus three characters) to the next quote; for
    // an array that is the quote of its first element, so the first string is returned.
    at = line.find('"', at + name.size() + 3);
    if (at == std::string::npos)
        return std::string();
    std::string value;
    for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        // A backslash at the very end of the line is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            value += line[i];
            continue;
        }
        const char escaped = line[++i];
        if (escaped == 'n')
            value += '\n';
        else if (escaped == 't')
            value += '\t';
        else if (escaped == 'u' && i + 4 < line.size()) {
            const long code = std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16);
            value += platform::wideToUtf8(std::wstring(1, static_cast<wchar_t>(code)));
            // Skips the four hex digits, so the loop goes on after the escape.
            i += 4;
        } else
            value += escaped;
    }
    return value;
}

// Keeps the last count lines that match: each kept line is appended and the oldest is dropped once
// there are more than count, so memory stays at count lines. With a non-empty productLog, only
// lines whose log field equals it, ignoring case, are kept. A file that cannot be opened, or a
// count of 0, gives an empty result.
std::deque<std::string> lastLines(const std::string& file, std::size_t count,
                                  const std::string& productLog) {
    std::deque<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!productLog.empty() &&
            ::strcasecmp(jsonField(line, "log").c_str(), productLog.c_str()) != 0)
            continue;
        lines.push_back(line);
        if (lines.size() > count)
            lines.pop_front();
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::strcasecmp(argv[1], "qe") != 0) {
        std::fputs("Usage: wevtutil qe LOG /c:N /rd:true /f:text\n", stdout);
        return 1;
    }
    const std::string log = argv[2];
    // Without /c: the newest 10 events are shown; /rd and /f are accepted but not read, and the
    // output is always newest first, as text.
    std::size_t count = 10;
    for (int i = 3; i < argc; ++i)
        if (::strncasecmp(argv[i], "/c:", 3) == 0)
            count = std::strtoul(argv[i] + 3, nullptr, 10);

    // Both application and system read the system log.
    const bool system =
        ::strcasecmp(log.c_str(), "application") == 0 || ::strcasecmp(log.c_str(), "system") == 0;
    const bool security = ::strcasecmp(log.c_str(), "security") == 0;
    std::deque<std::string> events;
    if (system || security) {
        events = lastLines(security ? "/var/log/auth.log" : "/var/log/syslog", count, "");
    } else {
        const char* file = std::getenv("TOVIX_EVENTLOG_FILE");
        if (file == nullptr || *file == 0) {
            std::fputs("Failed to read events. The specified channel could not be found.\n",
                       stdout);
            return 1;
        }
        events = lastLines(file, count, log);
    }
    int number = 0;
    // Walks the window backwards so that Event[0] is the newest kept line.
    for (auto it = events.rbegin(); it != events.rend(); ++it, ++number) {
        // System and authentication log lines are plain text, so each one is printed whole as the
        // description.
        if (system || security) {
            std::printf("Event[%d]:\n  Log Name: %s\n  Description: %s\n\n", number, log.c_str(),
                        it->c_str());
            continue;
        }
        std::printf("Event[%d]:\n  Log Name: %s\n  Source: %s\n  Date: %s\n  Level: %s\n"
                    "  Description:\n%s\n\n",
                    number, jsonField(*it, "log").c_str(), jsonField(*it, "source").c_str(),
                    jsonField(*it, "time").c_str(), jsonField(*it, "type").c_str(),
                    jsonField(*it, "strings").c_str());
    }
    return 0;
}
