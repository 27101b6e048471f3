#!/usr/bin/env bash
# --dupes over a library of 100,000 small files in 60 directories of three
# areas: the first run (every file that shares its size with another is
# read and hashed), the second run (answered from CTL/HASHES.JSON), and
# `find ... -exec sha256sum` over the same files for comparison. The
# listings are filled by --import-list from a FILES.BBS per directory,
# which is timed too.
#
#   bench/dupes_bench.sh [BUILD_DIR]      (default: build; N=... DIRS=... to change the size)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
files=${N:-100000}
dirs=${DIRS:-60}
work=$(mktemp -d /tmp/corvane-dupes-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
lib=$work/lib

"$build/corvane-setup" "$lib" >/dev/null

/usr/bin/python3 - "$lib" "$files" "$dirs" <<'PYTHON'
import os, random, sys
import dbf

lib, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(14)
areas = ["BENCH1", "BENCH2", "BENCH3"]
names = dbf.Table(os.path.join(lib, "CTL/_ANAMES.DBF")); names.open(mode=dbf.READ_WRITE)
for a in areas: names.append((a,))
names.close()
disks = dbf.Table(os.path.join(lib, "CTL/_DNAMES.DBF")); disks.open(mode=dbf.READ_WRITE)
disks.append(("MAIN", " ", True, False, 1))
disks.close()

per_area = [dirs // 3 + (1 if i < dirs % 3 else 0) for i in range(3)]
directories = []
for a, count in zip(areas, per_area):
    table = dbf.Table(os.path.join(lib, "AREAS", a + ".DBF"),
                      "DIRFILE C(12); DIRPATH C(120); DIRDESC C(45); DISKNAME C(10)", dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    for d in range(1, count + 1):
        dirfile = "B%d%06d.DBF" % (areas.index(a) + 1, d)
        path = os.path.join(lib, "FILES", a, "D%03d" % d) + "/"
        os.makedirs(path)
        table.append((dirfile, path, "%s directory %d" % (a, d), "MAIN"))
        listing = dbf.Table(os.path.join(lib, "DIRFILES", dirfile[7], dirfile),
                            "ENTRYTYPE N(2,0); DOSNAME C(12); DESCRIPTIO C(76); SIZE N(4,0); DATE D; DLCOUNT N(6,0)",
                            dbf_type="db3")
        listing.open(mode=dbf.READ_WRITE); listing.close()
        directories.append((a, d, path))
    table.close()

# Sizes from 100 to 4195 bytes; every 50th file is a copy of an earlier one.
written = []
lists = {}
for i in range(files):
    a, d, path = directories[i % len(directories)]
    name = "F%07d.DAT" % i
    if i % 50 == 49:
        data = open(random.choice(written), "rb").read()
    else:
        data = os.urandom(random.randint(100, 4195))
    full = path + name
    with open(full, "wb") as out: out.write(data)
    written.append(full)
    lists.setdefault(path, []).append("%s  Benchmark file number %d\r\n" % (name, i))
for path, lines in lists.items():
    with open(path + "FILES.BBS", "w") as out: out.write("".join(lines))
PYTHON

run() { "$build/corvane" --home "$lib" "$@"; }
seconds() { local start=$1; echo "$(( ($(date +%s%N) - start) / 1000000 )) ms"; }

echo "Library: $files files in $dirs directories of 3 areas, $(du -sh "$lib/FILES" | cut -f1) on disk"

start=$(date +%s%N)
for a in 1 2 3; do
  count=$(( dirs / 3 + (a - 1 < dirs % 3 ? 1 : 0) ))
  for d in $(seq 1 "$count"); do
    run /A:BENCH$a /D:$d --import-list "$lib/FILES/BENCH$a/$(printf 'D%03d' "$d")/FILES.BBS" >/dev/null
  done
done
echo "--import-list, all directories:      $(seconds "$start")"

start=$(date +%s%N)
run --dupes > "$work/first.txt"
echo "--dupes, first run (no cache):       $(seconds "$start")"
grep -E '^(Totals|Contents read)' "$work/first.txt" | sed 's/^/    /'

start=$(date +%s%N)
run --dupes > "$work/second.txt"
echo "--dupes, second run (cached):        $(seconds "$start")"
grep -E '^Contents read' "$work/second.txt" | sed 's/^/    /'
echo "    cache: $(du -h "$lib/CTL/HASHES.JSON" | cut -f1)"

start=$(date +%s%N)
find "$lib/FILES" -type f -name '*.DAT' -exec sha256sum {} + > /dev/null
echo "find -exec sha256sum {} +:           $(seconds "$start")"
