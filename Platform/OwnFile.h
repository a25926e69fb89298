#pragma once
// "A file of one's own": the one rule by which the programs tell whether
// what is at a name they open, in a folder others could once reach, is
// theirs. Owner and type decide, never the link count: a file's mode
// belongs to the file, so a mode that closes it closes every name it has,
// and a backup made of hard links keeps the user's files the user's.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace Platform {

// Empty when `st` (of lstat: a link is not followed) is a plain file of
// `owner`'s, whatever its link count; else what it is: "a link", "a pipe",
// "a folder", "a special file" or "another user's file".
std::string NotOwnFile(const struct stat& st, uid_t owner);

// Others than the owner may open the file (any group or other permission
// bit): a descriptor they opened once may still read or write it.
inline bool OthersMayOpen(const struct stat& st) { return (st.st_mode & 077) != 0; }

}  // namespace Platform
