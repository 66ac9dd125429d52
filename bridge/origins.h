// Which pages the host serves: the origins listed by the administrator and by the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lists the host reads on every request: the system's, then the user's ($HOME).
std::vector<std::string> origin_files_default();

// True when `origin` is a line of one of `files` (blank lines and lines starting with '#'
// are skipped; white space around a line and one trailing '/' do not count). The opaque
// origin "null", shared by every sandboxed frame and data: page, is never served.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& files);
