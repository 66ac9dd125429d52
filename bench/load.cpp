// How long the page waits for the plug-in: from dlopen to the end of the first NPP_New
// (the page probes included), in a fresh process each time, beside the same for an empty
// NPAPI plug-in. Two hosts: a bare process, and one that has GTK 2 loaded already, as
// QtWebKit has for windowless plug-ins. The browser is the test double of tests/support.
//
// Also checks that loading touches no file or device: the child runs once under strace and
// every file, ioctl or socket call between the markers is listed (the dynamic loader's
// opening of shared libraries during dlopen aside).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fastest_run.h"
#include "npapi/npapi.h"
#include "tests/support/browser_double.h"

extern char** environ;

namespace {

constexpr double goal_milliseconds = 2.0;
constexpr int repetitions = 3;
constexpr int loads_per_repetition = 200;
constexpr char gtk_library[] = "libgtk-x11-2.0.so.0";
// QtWebKit opens plug-ins with RTLD_DEEPBIND; symbols are resolved lazily as QLibrary does.
constexpr int plugin_open_flags = RTLD_LAZY | RTLD_DEEPBIND;
// Markers in the traced child: a look-up of a path that cannot exist, seen by strace.
constexpr char marker_prefix[] = "/rz-bench-load-marker/";

using Initialize = NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*);
using Shutdown = NPError (*)();

Initialize loaded_initialize = nullptr;
bool markers = false;

void mark(const char* name) {
    if (markers) access((std::string(marker_prefix) + name).c_str(), F_OK);
}

}  // namespace

// The double's loadPlugin calls NP_Initialize; here that is the dlopen'ed plug-in's.
extern "C" NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
    return loaded_initialize ? loaded_initialize(browser, plugin) : NPERR_MODULE_LOAD_FAILED_ERROR;
}

namespace {

// ------------------------------------------------------------------------------- child

// Loads the plug-in into this fresh process and prints the nanoseconds from dlopen to the
// end of the first NPP_New.
int load_once(const char* plugin, bool gtk_host) {
    if (gtk_host && !dlopen(gtk_library, RTLD_NOW | RTLD_GLOBAL)) return 1;
    BrowserDouble browser;
    mark("dlopen");
    const auto start = std::chrono::steady_clock::now();
    void* module = dlopen(plugin, plugin_open_flags);
    if (!module) {
        std::fprintf(stderr, "bench_load: %s\n", dlerror());
        return 1;
    }
    mark("NP_Initialize");
    loaded_initialize = reinterpret_cast<Initialize>(dlsym(module, "NP_Initialize"));
    if (browser.loadPlugin() != NPERR_NO_ERROR || !browser.newInstance()) return 1;
    const auto end = std::chrono::steady_clock::now();
    mark("end");
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    browser.closePage();
    reinterpret_cast<Shutdown>(dlsym(module, "NP_Shutdown"))();
    return 0;
}

// ------------------------------------------------------------------------------ parent

std::string self_path;

struct Plugin {
    const char* name;
    const char* path;
};

const Plugin plugins[] = {{"ours", RZ_PLUGIN_PATH}, {"empty", RZ_EMPTY_PLUGIN_PATH}};

struct Host {
    const char* name;
    bool gtk;
};

const Host hosts[] = {{"bare process", false}, {"GTK 2 host", true}};

// Runs `arguments` with its standard output in `output`; the exit status.
int run_child(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
    close(pipe_ends[0]);
    int status = -1;
    if (spawned == 0) waitpid(child, &status, 0);
    return spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> child_arguments(const Plugin& plugin, const Host& host) {
    std::vector<std::string> arguments = {self_path, "--load", plugin.path};
    if (host.gtk) arguments.push_back("--gtk-host");
    return arguments;
}

void measure_load(benchmark::State& state, const Plugin* plugin, const Host* host) {
    const std::vector<std::string> arguments = child_arguments(*plugin, *host);
    for (auto _ : state) {
        std::string output;
        if (run_child(arguments, &output) != 0) {
            state.SkipWithError("the child could not load the plug-in");
            break;
        }
        state.SetIterationTime(std::atof(output.c_str()) * 1e-9);
    }
}

// ------------------------------------------------------------------------ access check

// The loader's own work: looking for, opening and checking shared libraries.
bool is_loader_call(const std::string& line) {
    return line.find(".so") != std::string::npos ||
           line.find("glibc-hwcaps") != std::string::npos ||
           line.find("\"\", ") != std::string::npos;  // fstat of a library just opened
}

// The traced calls of one load of ours, by phase; empty when nothing touched a file or
// device. The first line says when strace is not there to ask.
std::vector<std::string> access_at_load(const Host& host) {
    const std::string trace = "/tmp/rz-bench-load-" + std::to_string(getpid()) + ".strace";
    std::vector<std::string> arguments = {
        "/usr/bin/strace", "-f", "-qq", "-o", trace, "-e", "trace=%file,ioctl,socket,connect"};
    for (const std::string& argument : child_arguments(plugins[0], host))
        arguments.push_back(argument);
    arguments.push_back("--markers");
    std::string output;
    if (access(arguments[0].c_str(), X_OK) != 0 || run_child(arguments, &output) != 0)
        return {"(could not run the child under strace)"};
    std::vector<std::string> found;
    std::ifstream lines(trace);
    std::string phase, line;
    while (std::getline(lines, line)) {
        const size_t marker = line.find(marker_prefix);
        if (marker != std::string::npos) {
            phase = line.substr(marker + sizeof marker_prefix - 1);
            phase = phase.substr(0, phase.find('"'));
            continue;
        }
        if (phase.empty() || phase == "end") continue;
        // dlopen: the loader opens the plug-in and the libraries it needs.
        if (phase == "dlopen" && is_loader_call(line)) continue;
        found.push_back("during " + phase + ": " + line);
    }
    std::remove(trace.c_str());
    return found;
}

void print_summary(const FastestRunReporter& reporter) {
    std::printf(
        "\nLoad time, dlopen to the end of the first NPP_New (fastest of %d "
        "repetitions, fresh process each):\n",
        repetitions);
    for (const Host& host : hosts) {
        const std::string ours = std::string("load/ours/") + host.name;
        const std::string empty = std::string("load/empty/") + host.name;
        const double ours_ms = reporter.time_of(ours);
        const double empty_ms = reporter.time_of(empty);
        if (ours_ms <= 0 || empty_ms <= 0) continue;
        std::printf("  %-13s ours %7.3f ms, empty plug-in %7.3f ms (goal: under %.1f ms: %s)\n",
                    host.name, ours_ms, empty_ms, goal_milliseconds,
                    goal_verdict(ours_ms < goal_milliseconds));
    }
    for (const Host& host : hosts) {
        const std::vector<std::string> accesses = access_at_load(host);
        std::printf("File, device or socket calls while loading ours (strace, %s): %s\n", host.name,
                    accesses.empty() ? "none" : "");
        for (const std::string& line : accesses) std::printf("  %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) {
        bool gtk_host = false;
        for (int i = 3; i < argc; ++i) {
            gtk_host |= std::strcmp(argv[i], "--gtk-host") == 0;
            markers |= std::strcmp(argv[i], "--markers") == 0;
        }
        return load_once(argv[2], gtk_host);
    }
    self_path = "/proc/self/exe";
    char resolved[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) self_path.assign(resolved, static_cast<size_t>(length));
    for (const Host& host : hosts) {
        for (const Plugin& plugin : plugins) {
            const std::string name = std::string("load/") + plugin.name + "/" + host.name;
            benchmark::RegisterBenchmark(name.c_str(), measure_load, &plugin, &host)
                ->Repetitions(repetitions)
                ->Iterations(loads_per_repetition)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    FastestRunReporter reporter(FastestRunReporter::Clock::wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
