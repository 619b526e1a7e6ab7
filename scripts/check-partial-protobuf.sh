#!/usr/bin/env bash
# Fails when C++ code under <root> (default: the repository) calls a non-Partial protobuf serialize
# or parse form. The system sends messages whose required fields are unset and uses messages whose
# parse failed, so every serialize and parse goes through public/pbGenerated/pb_io.h, the only file
# allowed to call the runtime directly. Build trees and text after "//" are skipped.
# Exit status: 0 clean, 1 offences (listed on stdout), 2 usage.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [ ! -d "$root" ]; then
  echo "check-partial-protobuf: no such folder: $root" >&2
  exit 2
fi

forms='Serialize(As|To)(String|Array|CodedStream|ZeroCopyStream|Ostream|FileDescriptor)'
forms+='|AppendToString|Parse(From)(String|Array|CodedStream|ZeroCopyStream|BoundedZeroCopyStream|Istream|FileDescriptor)'
forms+='|MergeFrom(String|CodedStream|ZeroCopyStream|BoundedZeroCopyStream)'
pattern="(^|[^A-Za-z0-9_])(${forms})([^A-Za-z0-9_]|$)"

offences="$(
  find "$root" \
    -type d \( -name .git -o -name 'build' -o -name 'build-*' \
      -o -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) \
    ! -path '*/public/pbGenerated/pb_io.h' ! -path '*/public/pbGenerated/pb_io.cpp' -print0 |
    xargs -0 -r awk -v pattern="$pattern" '
      { code = $0; sub(/\/\/.*/, "", code) }
      code ~ pattern { printf "%s:%d: %s\n", FILENAME, FNR, $0 }'
)"

if [ -n "$offences" ]; then
  echo "check-partial-protobuf: use the Partial forms through public/pbGenerated/pb_io.h:" >&2
  echo "$offences"
  exit 1
fi
