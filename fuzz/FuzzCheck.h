// What the fuzz targets share: a check that stops the run and names the
// condition that failed, the count of inputs that went through a target's
// checks (printed at exit, where the run script reads it), and a scratch
// folder for targets that write files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

[[noreturn]] inline void FuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            FuzzFail(#cond);                                                                                 \
    } while (0)

// Counts one more input that reached the checks.
inline void FuzzCounted()
{
    static unsigned long long count = 0;
    static const bool registered = (std::atexit([] { std::fprintf(stderr, "checked: %llu\n", count); }), true);
    (void)registered;
    ++count;
}

// A folder of this process's own, in memory where there is one (saves sync
// to disk), removed at exit.
inline const std::string& FuzzScratchDir()
{
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const char* tmp = std::getenv("TMPDIR");
        const fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp ? tmp : "/tmp";
        const fs::path d = base / ("pelux-fuzz-" + std::to_string(getpid()));
        fs::create_directories(d);
        static const fs::path removeAtExit = d;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(removeAtExit, ec);
        });
        return d.string();
    }();
    return dir;
}
