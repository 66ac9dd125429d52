/*
 * Decides whether an origin may be served by comparing its trimmed text exactly against each line
 * of each list file in turn. The files are opened again on every call, so edits take effect on the
 * next request.
 */
#include "bridge/origins.h"

#include <cstdlib>
#include <fstream>

namespace {

constexpr char system_origins[] = "/etc/rarazir2/origins";
constexpr char user_origins[] = "/.config/rarazir2/origins";
constexpr char opaque_origin[] = "null";
constexpr std::string_view blanks = " \t\r\n";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == text.npos) return {};
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // Only one trailing '/' goes, and a lone "/" stays, so "x//" compares as "x/".
    if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool listed_in(std::string_view origin, const std::string& file) {
    // A file that is missing or cannot be read yields no lines and so lists nothing.
    std::ifstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view entry = trimmed(line);
        if (entry.empty() || entry[0] == '#') continue;
        if (entry == origin) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> origin_files_default() {
    std::vector<std::string> files = {system_origins};
    const char* home = std::getenv("HOME");
    // Without a non-empty HOME, only the system list is read.
    if (home && *home) files.push_back(std::string(home) + user_origins);
    return files;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& files) {
    origin = trimmed(origin);
    if (origin.empty() || origin == opaque_origin) return false;
    for (const std::string& file : files)
        if (listed_in(origin, file)) return true;
    return false;
}
