#!/usr/bin/env bash
# Copies the licence files of what is linked into the Windows executable (the
# copyright files in SRC) to OUT, with the full texts they point to: Debian's
# copyright files name them as /usr/share/common-licenses/NAME, which a
# Windows user does not have. Those go to OUT/common-licenses/NAME.txt.
#
#   bash scripts/ship-licenses.sh "$prefix/licenses" build-win/dist/licenses
set -euo pipefail
src=$1
out=$2
mkdir -p "$out/common-licenses"
cp "$src"/*.txt "$out/"
names=$(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$src"/*.txt |
  sed 's|.*/||' | sort -u)
for name in $names; do
  if [ ! -f "/usr/share/common-licenses/$name" ]; then
    echo "ship-licenses: /usr/share/common-licenses/$name is missing (package base-files)" >&2
    exit 1
  fi
  cp -L "/usr/share/common-licenses/$name" "$out/common-licenses/$name.txt"
done
cat >"$out/README.txt" <<'TEXT'
Licences of the software built into tqr-connect.exe, one file each. Where a
file names a licence text as /usr/share/common-licenses/NAME, that text is
common-licenses/NAME.txt in this folder.
TEXT
