#pragma once
// Facts about the running process and its threads.
#include <filesystem>
#include <string>

namespace Platform {

// Full path of the running program (/proc/self/exe); empty when unknown.
std::filesystem::path ProgramPath();

// The calling thread's numeric id (the kernel's tid), as logs show it.
int CurrentThreadId();

// The system's text for an errno value, in the classic locale; empty when
// the system has no text for it.
std::string ErrnoText(int code);

// Test equipment: when VELDRANE_TEST_STOP_AT names this point, the process
// stops itself here (SIGSTOP), once, so that a test can kill it right there.
// Only in builds with VELDRANE_TEST_HOOKS; elsewhere it does nothing.
void StopForTestAt(const char* point);

// Test equipment: counts each pass of the calling thread through the named
// point; CountedForTest gives the calling thread's count. Only in builds
// with VELDRANE_TEST_HOOKS; elsewhere nothing is counted and the count is 0.
void CountForTest(const char* point);
unsigned CountedForTest(const char* point);

}  // namespace Platform
