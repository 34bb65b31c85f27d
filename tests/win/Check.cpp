/*
 * Runs the named cases one after another and turns their outcome into an exit code. Checks report
 * through one running failure count, and a case is judged by whether that count moved while it
 * ran. Exceptions end only the case that threw them.
 */
#include "Check.h"

#include <chrono>
#include <exception>

namespace check {

int& failures() {
    static int n = 0;
    return n;
}

void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::printf("  FAIL %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

int runCases(const std::vector<Case>& cases, const std::string& only) {
    int passed = 0, failed = 0, skipped = 0;
    bool found = false;
    for (const Case& c : cases) {
        if (!only.empty() && c.name != only) continue;
        found = true;
        std::printf("[ RUN  ] %s\n", c.name.c_str());
        std::fflush(stdout);
        // The count is never reset, so a case that starts at 3 failures passes if it ends at 3.
        const int before = failures();
        const auto start = std::chrono::steady_clock::now();
        bool skip = false;
        try {
            c.run();
        } catch (const Skip& s) {
            // Skip and Stop are caught ahead of std::exception, their base, which would otherwise
            // record them as failures; REQUIRE has already recorded its own before throwing Stop.
            skip = true;
            std::printf("  skipped: %s\n", s.what());
        } catch (const Stop&) {
        } catch (const std::exception& e) {
            fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const char* verdict = skip ? "[ SKIP ]" : failures() == before ? "[  OK  ]" : "[ FAIL ]";
        std::printf("%s %s (%lld ms)\n", verdict, c.name.c_str(), static_cast<long long>(ms.count()));
        std::fflush(stdout);
        if (skip)
            ++skipped;
        else if (failures() == before)
            ++passed;
        else
            ++failed;
    }
    if (!found) {
        std::printf("no case named '%s'\n", only.c_str());
        // A mistyped name gives 2, distinct from 1 for failed cases.
        return 2;
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? 0 : 1;
}

} // namespace check
