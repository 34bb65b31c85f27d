#pragma once
// A small check harness for the programs that also run on Windows under Wine, where GoogleTest is not
// at hand: named cases, checks that go on after a failure, and a summary line as test runners print.
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

// Thrown by REQUIRE: the case cannot go on.
struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by a case that cannot run here (say, the registry on Linux).
struct Skip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int& failures();
void fail(const char* file, int line, const std::string& what);

template <class A, class B> std::string describe(const A& a, const B& b) {
    std::ostringstream s;
    s << "got " << a << ", expected " << b;
    return s.str();
}

struct Case {
    std::string name;
    std::function<void()> run;
};

// Runs the named case (all when `only` is empty); answers the process's exit code.
int runCases(const std::vector<Case>& cases, const std::string& only);

} // namespace check

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) ::check::fail(__FILE__, __LINE__, #cond);                                               \
    } while (0)
#define CHECK_MSG(cond, msg)                                                                                 \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::ostringstream check_s_;                                                                     \
            check_s_ << #cond << ": " << msg;                                                                \
            ::check::fail(__FILE__, __LINE__, check_s_.str());                                               \
        }                                                                                                    \
    } while (0)
#define CHECK_EQ(a, b)                                                                                       \
    do {                                                                                                     \
        const auto& check_a_ = (a);                                                                          \
        const auto& check_b_ = (b);                                                                          \
        if (!(check_a_ == check_b_))                                                                         \
            ::check::fail(__FILE__, __LINE__,                                                                \
                          std::string(#a " == " #b ": ") + ::check::describe(check_a_, check_b_));           \
    } while (0)
#define REQUIRE(cond)                                                                                        \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            ::check::fail(__FILE__, __LINE__, #cond);                                                        \
            throw ::check::Stop("a required condition failed");                                              \
        }                                                                                                    \
    } while (0)
