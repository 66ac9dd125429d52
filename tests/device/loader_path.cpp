// Puts RZ_TEST_LIBRARY_DIR on the dynamic loader's search path of the test executable
// that compiles this file. The loader reads LD_LIBRARY_PATH only at process start, and a
// run path does not help because the sanitizer runtime makes the dlopen call itself; so
// the executable starts itself again with the variable set.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void run_with_test_library_dir(int, char** argv, char**) {
    const std::string dir = RZ_TEST_LIBRARY_DIR;
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (current && std::string(current).rfind(dir, 0) == 0) return;
    const std::string path = current && *current ? dir + ":" + current : dir;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::abort();  // the test could not run with its libraries
}

}  // namespace
