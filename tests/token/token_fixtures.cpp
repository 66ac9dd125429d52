// The token tests' fixtures, read the same way on every platform.
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/token/soft_token.h"

// Builds the path from RZ_SOURCE_DIR, so fixtures are found whatever the working directory.
std::string fixture_path(const std::string& file) {
    return std::string(RZ_SOURCE_DIR) + "/tests/token/fixtures/" + file;
}

std::vector<unsigned char> fixture_bytes(const std::string& file) {
    std::ifstream in(fixture_path(file), std::ios::binary);
    // A fixture that cannot be opened throws instead of giving empty bytes.
    if (!in) throw std::runtime_error("missing fixture " + file);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    // Reads two digits at a time, so a trailing odd digit is dropped: "A1B" gives the single byte
    // 0xA1.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}
