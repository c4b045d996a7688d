#!/usr/bin/env bash
# Checks that scripts/packages.txt names every Debian package the build needs.
#
# usage: scripts/check-packages.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR must hold a finished Ninja build. The check gathers the files that
# configuring and building read:
#   - the CMake scripts a fresh configure runs (its JSON trace, in a temporary
#     folder) and the files its find_package/find_library/find_program calls
#     found (that configure's CMakeCache.txt), plus the pkg-config files;
#   - the headers every object was compiled from (ninja -t deps);
#   - the programs and libraries the build commands name, with each -lNAME
#     (and the compiler's implicit libraries) resolved the way the linker does;
#   - what the tests read when they run: the offscreen Qt platform plugin and
#     the localedef sources of any locale the build makes.
# Each file (and each link of a symlink chain) is mapped to its package with
# dpkg -S. A package must be listed, be in the Depends closure of the list
# (apt-cache depends --recurse, no Recommends or Suggests), or be Essential.
# Files that no package owns (the project's, generated, temporary) are skipped.
# Exits 1 naming each missing package and a file that needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC_DIR="$PWD"
BUILD_DIR="${1:-build}"
BUILD_DIR="$(cd "$BUILD_DIR" 2>/dev/null && pwd)" || {
  echo "check-packages: build folder '${1:-build}' not found; build first" >&2
  exit 2
}
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ ! -f "$BUILD_DIR/.ninja_deps" ]; then
  echo "check-packages: $BUILD_DIR holds no finished Ninja build; build first" >&2
  exit 2
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# --- the list and what it pulls in -------------------------------------------
sed 's/#.*//' scripts/packages.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u > "$tmp/listed"

if ! compgen -G '/var/lib/apt/lists/*_Packages*' > /dev/null; then
  if [ "$(id -u)" -ne 0 ]; then sudo apt-get update -qq; else apt-get update -qq; fi
fi

DEPENDS_OPTS=(--recurse --no-recommends --no-suggests --no-conflicts --no-breaks
              --no-replaces --no-enhances)
# Package headings of apt-cache depends output ("<name>" marks a virtual one).
closure_names() { grep -v '^ ' | tr -d '<>' | sed 's/:.*//'; }

# The closure is worked out while CMake configures.
mapfile -t listed < "$tmp/listed"
apt-cache depends "${DEPENDS_OPTS[@]}" "${listed[@]}" \
  > "$tmp/depends" 2> "$tmp/depends.err" &
depends_pid=$!

# --- files the configure step reads --------------------------------------------
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
if ! cmake -S "$SRC_DIR" -B "$tmp/cfg" -G Ninja -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" \
       --trace-expand --trace-format=json-v1 --trace-redirect="$tmp/trace.json" \
       > "$tmp/cfg.log" 2>&1; then
  echo "check-packages: configuring into a temporary folder failed:" >&2
  tail -n 30 "$tmp/cfg.log" >&2
  exit 1
fi
if ! wait $depends_pid; then
  echo "check-packages: apt-cache does not know every package in scripts/packages.txt:" >&2
  cat "$tmp/depends.err" >&2
  exit 1
fi
{
  closure_names < "$tmp/depends"
  # Essential packages are on every Debian system.
  dpkg-query -W -f='${Essential} ${Package}\n' | sed -n 's/^yes //p'
} | sort -u > "$tmp/allowed"

{
  grep -o '"file":"[^"]*"' "$tmp/trace.json" | sed 's/^"file":"//; s/"$//'
  # Every path a cache entry holds (lists split); directories drop out below.
  sed -n 's/^[^#/][^:=]*:[A-Z]*=\(\/.*\)/\1/p' "$tmp/cfg/CMakeCache.txt" | tr ';' '\n'
  # pkg-config files of pkg_check_modules.
  pc="$(sed -n 's/^PKG_CONFIG_EXECUTABLE:[A-Z]*=//p' "$tmp/cfg/CMakeCache.txt")"
  sed -n 's/^[A-Za-z0-9_]*_MODULE_NAME:INTERNAL=\(..*\)/\1/p' "$tmp/cfg/CMakeCache.txt" | while read -r m; do
    if [ -n "$pc" ]; then "$pc" --path "$m" 2> /dev/null || true; fi
  done
} > "$tmp/files"

# --- files the build reads ---------------------------------------------------------
# Headers of every object.
ninja -C "$BUILD_DIR" -t deps | sed -n 's/^ *\(\/.*\)$/\1/p' >> "$tmp/files"
ninja -C "$BUILD_DIR" -t commands > "$tmp/commands"
# Programs, libraries and scripts the commands name by absolute path.
tr -s ' \t' '\n' < "$tmp/commands" | sed -n 's/^\(-Wl,[^/]*\)\{0,1\}\(\/.*\)/\2/p' >> "$tmp/files"
# Tools that CMake's automoc/autouic/autorcc steps run.
find "$BUILD_DIR" -name AutogenInfo.json -exec \
  sed -n 's/.*"[A-Z_]*_EXECUTABLE" *: *"\(\/[^"]*\)".*/\1/p' {} + >> "$tmp/files"
# -lNAME and the compiler's implicit libraries, found as the linker finds them.
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$tmp/cfg/CMakeCache.txt")"
for lib in $( { grep -o '[[:space:]]-l[^[:space:]]*' "$tmp/commands" | sed 's/^[[:space:]]*-l//'
               sed -n 's/^set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "\(.*\)")$/\1/p' \
                 "$tmp"/cfg/CMakeFiles/*/CMakeCXXCompiler.cmake | tr ';' '\n'; } | sort -u); do
  for f in "lib$lib.so" "lib$lib.a"; do
    p="$("$cxx" -print-file-name="$f")"
    if [ "$p" != "$f" ]; then echo "$p"; break; fi
  done
done >> "$tmp/files"

# --- files the tests read when they run ----------------------------------------
: > "$tmp/required"   # files that must exist
# build.sh runs the tests on Qt's offscreen platform.
qt6_dir="$(sed -n 's/^Qt6_DIR:[A-Z]*=//p' "$tmp/cfg/CMakeCache.txt")"
qt_plugins="$(grep -o '"QT6_INSTALL_PLUGINS","[^"]*"' "$tmp/trace.json" | head -n 1 | cut -d'"' -f4)"
if [ -n "$qt6_dir" ] && [ -n "$qt_plugins" ]; then
  # Qt's install prefix lies four levels above its CMake package folder.
  echo "$(realpath -m "$qt6_dir/../../../..")/$qt_plugins/platforms/libqoffscreen.so" >> "$tmp/required"
fi
# Sources of each locale that localedef builds.
grep -o 'localedef -i [^ ]* -f [^ ]*' "$tmp/commands" | sort -u | while read -r _ _ loc _ cmap; do
  echo "/usr/share/i18n/locales/$loc"
  if [ -e "/usr/share/i18n/charmaps/$cmap" ]; then
    echo "/usr/share/i18n/charmaps/$cmap"
  else
    echo "/usr/share/i18n/charmaps/$cmap.gz"
  fi
done >> "$tmp/required"
missing_files=0
while read -r f; do
  if [ ! -e "$f" ]; then
    echo "check-packages: $f is missing: add the package that ships it to scripts/packages.txt" >&2
    missing_files=1
  fi
done < "$tmp/required"
cat "$tmp/required" >> "$tmp/files"

# --- each file, and each link of a symlink chain, to its package ----------------------
# Shell tests only in the loop (it sees thousands of files); one realpath at the end.
sort -u "$tmp/files" | while read -r f; do
  case "$f" in "$SRC_DIR"/*|"$BUILD_DIR"/*|"$tmp"/*) continue ;; esac
  [ -f "$f" ] || continue   # regular files and symlinks to them
  echo "$f"
  hops=0
  while [ -L "$f" ] && [ $hops -lt 20 ]; do
    t="$(readlink "$f")"
    case "$t" in /*) f="$t" ;; *) f="${f%/*}/$t" ;; esac
    echo "$f"
    hops=$((hops + 1))
  done
done > "$tmp/chain"
{
  xargs -r -d '\n' realpath -s -m -- < "$tmp/chain"   # each link, named without ".."
  xargs -r -d '\n' realpath -e -- < "$tmp/chain"      # the file at the end of each chain
} | sort -u > "$tmp/paths"

# Debian 12 merges /bin, /sbin and /lib into /usr, but dpkg records each file
# under the name its package ships: look up both names.
sed -n -e 's#^/usr/\(bin\|sbin\|lib\|lib32\|lib64\|libx32\)/#/\1/#p' \
       -e 's#^/\(bin\|sbin\|lib\|lib32\|lib64\|libx32\)/#/usr/\1/#p' "$tmp/paths" > "$tmp/aliases"
sort -u "$tmp/paths" "$tmp/aliases" | xargs -r -d '\n' dpkg -S 2> /dev/null \
  | grep -v '^diversion by ' > "$tmp/owners" || true

# A system file that no package owns (say, under /usr/local) would hide a
# package a fresh machine lacks: name it, without failing. Symlinks (such as
# the alternatives links) are skipped: the file each chain ends at is checked.
sed 's/^.*: //' "$tmp/owners" | sort -u > "$tmp/owned"
sort -u "$tmp/paths" "$tmp/aliases" | comm -23 - "$tmp/owned" > "$tmp/unowned"
grep -vxF -f <(sed -n 's#^/usr/#/#p' "$tmp/owned"; sed 's#^/#/usr/#' "$tmp/owned") \
  "$tmp/unowned" | grep '^/' | while read -r f; do
  if [ ! -L "$f" ]; then echo "check-packages: note: no package owns $f; not checked" >&2; fi
done || true

# Owner lines are "pkg[:arch][, pkg...]: /path"; fold aliases onto their path
# and report each unlisted package once, with one file that needs it and how
# many more do.
awk -v allowed="$tmp/allowed" '
  BEGIN { while ((getline p < allowed) > 0) ok[p] = 1 }
  {
    i = index($0, ": /"); path = substr($0, i + 2); n = split(substr($0, 1, i - 1), pk, ", ")
    key = path
    if (key ~ /^\/(bin|sbin|lib|lib32|lib64|libx32)\//) key = "/usr" key
    for (j = 1; j <= n; j++) { sub(/:.*/, "", pk[j]); owners[key] = owners[key] " " pk[j] }
  }
  END {
    for (key in owners) {
      n = split(owners[key], pk, " "); good = 0
      for (j = 1; j <= n; j++) if (pk[j] in ok) good = 1
      if (!good) for (j = 1; j <= n; j++) {
        if (!(pk[j] in need) || key < need[pk[j]]) need[pk[j]] = key
        count[pk[j]]++
      }
    }
    for (p in need) print p "\t" need[p] "\t" count[p] - 1
  }' "$tmp/owners" | sort > "$tmp/missing"

if [ -s "$tmp/missing" ] || [ $missing_files -ne 0 ]; then
  # Name, for each missing package that another missing one depends on, that one.
  declare -A comes_with=()
  if [ -s "$tmp/missing" ]; then
    while read -r pkg _; do
      apt-cache depends "${DEPENDS_OPTS[@]}" "$pkg" 2> /dev/null | closure_names | sed 1d \
        | while read -r dep; do echo "$dep $pkg"; done
    done < "$tmp/missing" > "$tmp/pulled"
    while read -r pkg _; do
      by="$(awk -v p="$pkg" '$1 == p && $2 != p { print $2; exit }' "$tmp/pulled")"
      if [ -n "$by" ]; then comes_with[$pkg]="$by"; fi
    done < "$tmp/missing"
  fi
  while IFS=$'\t' read -r pkg file more; do
    msg="check-packages: missing package $pkg, needed for $file"
    if [ "$more" -gt 0 ]; then msg+=" and $more more"; fi
    if [ -n "${comes_with[$pkg]:-}" ]; then msg+=" (comes with ${comes_with[$pkg]})"; fi
    echo "$msg" >&2
  done < "$tmp/missing"
  echo "check-packages: add the missing packages to scripts/packages.txt" >&2
  exit 1
fi
echo "check-packages: all $(wc -l < "$tmp/paths") system files the build reads come from listed packages or their Depends"
