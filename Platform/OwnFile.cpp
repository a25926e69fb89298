/*
 * Tests the type before the owner, so another user's link is reported as a link, not by its owner.
 */
#include "Platform/OwnFile.h"

namespace Platform {

std::string NotOwnFile(const struct stat& st, uid_t owner) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "a special file";
  if (st.st_uid != owner) return "another user's file";
  return {};
}

}  // namespace Platform
