#pragma once
// Reports a crash of the program: on a fatal signal it writes the signal and
// a backtrace to standard error (the journal under systemd) and then lets
// the signal end the process as it would have. Sanitizer builds keep the
// sanitizer's own reports instead.
class CCrashReporter {
 public:
  CCrashReporter();
  ~CCrashReporter();
  CCrashReporter(const CCrashReporter&) = delete;
  CCrashReporter& operator=(const CCrashReporter&) = delete;
};
