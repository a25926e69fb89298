# Sourced by run-system: the simulated run's own folder, $keep. Its name is
# trusted only where no other user can change what it leads to: every
# folder from / down is root's or the runner's, none is a link, and none may
# be written by anyone else, but for a sticky folder of root's (as /tmp)
# when the next one is root's or the runner's and closed to others. The
# folder itself is the runner's alone. A missing folder is made one at a
# time and looked at again; the run changes and removes only what passed.

# keep_safe_way: the sentence that names a folder the run may use.
keep_safe_way() {
  local safe="a folder of your own that other users may not write, under folders of yours or root's alike, none of them a link"
  (( EUID == 0 )) &&
    safe="a folder of root's that other users may enter but not write, under folders of root's alike, none of them a link"
  if [[ -n "${VELDRANE_SIMULATOR_DIR:-}" ]]; then
    echo "Leave VELDRANE_SIMULATOR_DIR unset, or point it at $safe, and start again." >&2
  else
    echo "Point VELDRANE_SIMULATOR_DIR at $safe, and start again." >&2
  fi
}

# keep_refuse REASON [REMEDY]: ends the run, saying why and what to do.
keep_refuse() {
  local reason=$1
  [[ "$reason" != "$keep "* ]] || reason="it ${reason#"$keep "}"
  echo "The simulated run does not use $keep: $reason." >&2
  if [[ -n "${2:-}" ]]; then echo "$2" >&2; else keep_safe_way; fi
  exit 1
}

# keep_facts PATH: f_kind, f_uid, f_user and f_mode (a number) of PATH
# itself, a link not followed; false when there is nothing.
keep_facts() {
  local facts
  facts=$(stat -c '%F/%u/%U/%a' -- "$1" 2>/dev/null) || return 1
  IFS=/ read -r f_kind f_uid f_user f_mode <<<"$facts"
  f_user="the user $f_user"
  [[ "$f_user" != "the user UNKNOWN" ]] || f_user="the user with the number $f_uid"
  f_mode=$((8#$f_mode))
}

# keep_make: $keep as a full name without "." or "..", checked from / down,
# with the missing folders made (0755 on the way; the folder itself 0711 for
# root, whose service's account passes through it, else 0700).
keep_make() {
  [[ "$keep" == /* ]] || keep="$(pwd -P)/$keep"
  local name=$keep rest=$keep part path open_above=0 made=0 made_mode
  keep=""
  while [[ -n "$rest" ]]; do
    part=${rest%%/*}
    if [[ "$rest" == */* ]]; then rest=${rest#*/}; else rest=""; fi
    case "$part" in
      "" | .) ;;
      ..) keep=$name; keep_refuse "its name holds \"..\"" ;;
      *) keep+="/$part" ;;
    esac
  done
  [[ -n "$keep" ]] || { keep=/; keep_refuse "the run needs a folder of its own, not /"; }
  rest=${keep#/}
  path=/
  while :; do
    if (( made )) || ! keep_facts "$path"; then
      made_mode=0755
      [[ "$path" == "$keep" ]] && { made_mode=0700; (( EUID == 0 )) && made_mode=0711; }
      mkdir -m "$made_mode" -- "$path" || keep_refuse "$path could not be made"
      made=1
      keep_facts "$path" || keep_refuse "$path could not be made"
    fi
    [[ "$f_kind" != "symbolic link" ]] || keep_refuse "$path is a link, which its owner may point elsewhere"
    [[ "$f_kind" == directory ]] || keep_refuse "$path is not a folder"
    if [[ "$path" == "$keep" ]]; then
      (( f_uid == EUID )) || keep_refuse "$path belongs to $f_user"
      (( !(f_mode & 8#022) )) || keep_refuse "$path may be written by other users"
      return 0
    fi
    (( f_uid == 0 || f_uid == EUID )) || keep_refuse "$path belongs to $f_user"
    if (( f_mode & 8#022 )); then
      (( f_uid == 0 && f_mode & 8#1000 && !open_above )) ||
        keep_refuse "$path may be written by other users, who may put their own folder below it"
      open_above=1
    else
      open_above=0
    fi
    part=${rest%%/*}
    if [[ "$rest" == */* ]]; then rest=${rest#*/}; else rest=""; fi
    path=${path%/}/$part
  done
}

# keep_entry NAME KIND: an entry of the folder the run uses is, when there,
# the runner's own, a KIND (folder or file), no link, and not everyone's to
# write; false when there is none.
keep_entry() {
  local entry="$keep/$1" kind=directory
  [[ "$2" == folder ]] || kind="regular file"
  keep_facts "$entry" || return 1
  local remedy="Remove $entry (another user may have put it there), or point VELDRANE_SIMULATOR_DIR at another folder, and start again."
  [[ "$f_kind" != "symbolic link" ]] || keep_refuse "$entry is a link, which its owner may point elsewhere" "$remedy"
  [[ "${f_kind/ empty/}" == "$kind" ]] || keep_refuse "$entry is not a $2" "$remedy"
  (( f_uid == EUID )) || keep_refuse "$entry belongs to $f_user" "$remedy"
  (( !(f_mode & 8#002) )) || keep_refuse "$entry may be written by every user" "$remedy"
}

# keep_folder NAME: a folder of the run's in $keep, made when missing.
keep_folder() {
  keep_entry "$1" folder && return 0
  mkdir -m 0700 -- "$keep/$1" || keep_refuse "$keep/$1 could not be made"
  keep_entry "$1" folder || keep_refuse "$keep/$1 could not be made"
}

# keep_lock: the lock file that lets one run at a time use the folder, on
# descriptor 9. It is the run's alone (0600): another user who could open
# it could hold it and keep every run out. One that is there is looked at
# first and opened only when it is the runner's own plain file, to read, so
# nothing at its name is written, truncated or followed; a new one is made
# only where nothing is.
keep_lock() {
  local lock="$keep/run.lock" mask
  if keep_entry run.lock file; then
    if (( f_mode & 8#077 )); then keep_lock_renew; else exec 9<"$lock"; fi
    return 0
  fi
  mask=$(umask)
  umask 077
  if ! { set -C; exec 9>"$lock"; } 2>/dev/null; then
    set +C
    umask "$mask"
    # Another run made it meanwhile.
    keep_entry run.lock file || keep_refuse "$lock could not be made"
    exec 9<"$lock"
  fi
  set +C
  umask "$mask"
}

# keep_lock_renew: an earlier version made the lock open to others, so that
# any user may hold it. A fresh one of the run's alone, held before it takes
# the name, replaces it; only a run of that version (a process of the
# runner's that holds the old one) keeps it, and this run then finds it held.
keep_lock_renew() {
  local lock="$keep/run.lock" fresh
  exec 8<"$lock"
  if ! flock -n 8 && keep_lock_held_by_own "$lock"; then
    exec 9<&8 8<&-
    return 0
  fi
  fresh=$(mktemp "$keep/.run.lock.XXXXXX" 8<&-) || keep_refuse "$lock could not be made afresh"
  exec 9<"$fresh"
  flock -n 9
  mv -fT -- "$fresh" "$lock" 8<&- 9<&- || keep_refuse "$lock could not be made afresh"
  exec 8<&-
}

# keep_lock_held_by_own FILE: a process of the runner's holds (or waits for)
# a lock on FILE, as /proc/locks lists them.
keep_lock_held_by_own() {
  local where pid major minor inode
  where=$(stat -c '%Hd %Ld %i' -- "$1") || return 1
  read -r major minor inode <<<"$where"
  where=$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")
  for pid in $(awk -v where="$where" '{ for (i = 2; i <= NF; i++) if ($i == where) print $(i - 1) }' /proc/locks); do
    [[ "$(stat -c %u "/proc/$pid" 2>/dev/null)" == "$EUID" ]] && return 0
  done
  return 1
}

# keep_closed_file PATH: PATH, below $keep, is a plain file of the runner's
# own, and every folder from $keep down to it is the runner's, no link, and
# closed to other users' writes, so that no one else can have put anything
# at its name (a pipe that would hang its reader, a link).
keep_closed_file() {
  local path=$keep rest=${1#"$keep"/} part
  [[ "$1" == "$keep"/* ]] || return 1
  while [[ "$rest" == */* ]]; do
    part=${rest%%/*}
    rest=${rest#*/}
    path+="/$part"
    keep_facts "$path" && [[ "$f_kind" == directory ]] && (( f_uid == EUID && !(f_mode & 8#022) )) || return 1
  done
  keep_facts "$path/$rest" && [[ "${f_kind/ empty/}" == "regular file" ]] && (( f_uid == EUID ))
}

# keep_clear FIND-TESTS: removes the runner's own entries that match among
# those the runs make; another user's are left and named. From /, as find
# goes back to where it started (a clone the user may not enter, say).
keep_clear() {
  local made=(\( -name 'run.*' -o -name common -o -name data -o -name config -o -name documents
    -o -name station.state -o -name '.station.state.*' \) ! -name run.lock)
  (
    cd /
    find "$keep" -mindepth 1 -maxdepth 1 "${made[@]}" "$@" ! -uid "$EUID" \
      -printf "Left %p alone: it belongs to the user %u.\n" >&2
    find "$keep" -mindepth 1 -maxdepth 1 "${made[@]}" "$@" -uid "$EUID" -exec rm -rf -- {} +
  )
}
