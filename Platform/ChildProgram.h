#pragma once
// Programs started as children of this process that take nothing of it
// along, and the news of their end.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

struct StartedChild {
  pid_t pid = -1;
  int error = 0;  // the errno when it could not be started
};

// Starts `program` (a full path) with `args` and this process's
// environment, in a session of its own, with every signal at its default
// and none blocked, /dev/null as its standard input, output and error and
// no other descriptor of this process, whether close-on-exec or not. A
// program that cannot be executed is an error here, not a child. The
// caller reaps the child.
StartedChild StartChildProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// A descriptor (close-on-exec) that turns readable once the child has
// ended; -1 with errno set where the system offers none.
int ChildEndDescriptor(pid_t pid);

}  // namespace Platform
