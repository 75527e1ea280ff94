#!/bin/sh
# Fails when an installed zsdk header shows a class's private state: every
# private or protected section may hold only the private implementation
# (struct Impl and its pointer) and friend declarations. Plain value types
# whose fields are their meaning (ImageView) may keep theirs.
#   packaging/check-private-members.sh INCLUDE_DIR   (e.g. /usr/include/zsdk)
set -eu
dir=${1:?"usage: check-private-members.sh INCLUDE_DIR"}
value_types="ImageView"
found=$(find "$dir" -name '*.h' -type f | sort | xargs awk -v allowed=" $value_types " '
  /^(class|struct) / {
    name = ($2 == "ZSDK_EXPORT") ? $3 : $2
    sub(/[^A-Za-z0-9_].*/, "", name)
  }
  /^ *(private|protected):/ { hidden = 1; next }
  /^ *public:/ || /^};/ { hidden = 0 }
  hidden && NF {
    line = $0
    sub(/^ +/, "", line)
    if (line ~ /^(struct Impl;|const std::unique_ptr<Impl> m_impl;|friend .*;|\/\/.*)$/) next
    if (index(allowed, " " name " ")) next
    print FILENAME ": " name ": " line
  }')
if [ -n "$found" ]; then
  printf '%s\n' "$found" >&2
  echo "check-private-members: private state in installed headers" >&2
  exit 1
fi
echo "check-private-members: $(find "$dir" -name '*.h' | wc -l) headers show only public operations"
