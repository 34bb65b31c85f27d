#pragma once
// Counts the calls that can block a thread (locks, condition waits, semaphore waits, sleeps and yields)
// made by the threads that armed it, and slows the disk down: the test program exports replacements
// of those calls, so the plug-in's calls reach them first. Builds with a sanitizer have their own
// interceptors there, and neither count nor slow anything.
#include <cstdint>

namespace hosttest {

// Whether waits are counted in this build.
bool waitCountingWorks();
// The calling thread's waits count from now on, until disarmed.
void armWaitCounting();
std::uint64_t disarmWaitCounting();

// Every positioned read (pread) of the process takes this long from now on: a slow or busy disk.
void setSlowReads(int milliseconds);

} // namespace hosttest
