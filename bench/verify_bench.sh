#!/usr/bin/env bash
# corvane --verify over a large library (3 areas of 100 directories, 1,000
# records a listing: 300,000 listing records) beside the cost of reading
# the same tables: `cat` of every table to /dev/null. Both run with the
# files in the page cache (each is run once before it is timed).
#
#   bench/verify_bench.sh [BUILD_DIR]   (default: build; DIRS=... RECORDS=... to change the size)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
dirs=${DIRS:-100}
records=${RECORDS:-1000}
work=$(mktemp -d /tmp/corvane-verify-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
lib=$work/lib

"$build/corvane-setup" "$lib" >/dev/null

/usr/bin/python3 - "$lib" "$dirs" "$records" <<'PYTHON'
import os, struct, sys
import dbf

lib, dirs, records = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
areas = ["BENCH1", "BENCH2", "BENCH3"]
names = dbf.Table(os.path.join(lib, "CTL/_ANAMES.DBF")); names.open(mode=dbf.READ_WRITE)
for a in areas: names.append((a,))
names.close()
disks = dbf.Table(os.path.join(lib, "CTL/_DNAMES.DBF")); disks.open(mode=dbf.READ_WRITE)
disks.append(("MAIN", " ", True, False, 1))
disks.close()

# A FoxPro 2.x table written directly: header, field descriptors, records.
def write_table(path, fields, rows):
    width = 1 + sum(length for _, _, length in fields)
    header = bytearray(struct.pack("<BBBBIHH", 0x03, 95, 6, 1, len(rows), 32 + 32 * len(fields) + 1, width))
    header += bytes(17) + b"\x01" + bytes(2)
    for name, kind, length in fields:
        header += name.encode().ljust(11, b"\0") + kind.encode() + bytes(4) + bytes([length, 0]) + bytes(14)
    header += b"\r"
    with open(path, "wb") as out:
        out.write(header)
        out.write(b"".join(b" " + row for row in rows))
        out.write(b"\x1a")

listing_fields = [("ENTRYTYPE", "N", 2), ("DOSNAME", "C", 12), ("DESCRIPTIO", "C", 76),
                  ("SIZE", "N", 4), ("DATE", "D", 8), ("DLCOUNT", "N", 6)]
area_fields = [("DIRFILE", "C", 12), ("DIRPATH", "C", 120), ("DIRDESC", "C", 45), ("DISKNAME", "C", 10)]
for ai, a in enumerate(areas, 1):
    area_rows = []
    for d in range(1, dirs + 1):
        dirfile = "B%d%06d.DBF" % (ai, d)
        path = os.path.join(lib, "FILES", a, "D%03d" % d) + "/"
        area_rows.append(dirfile.ljust(12).encode() + path.ljust(120).encode() +
                         ("%s directory %d" % (a, d)).ljust(45).encode() + b"MAIN".ljust(10))
        rows = []
        for r in range(records):
            if r % 5 == 4:
                rows.append(b" 2" + b" " * 12 + b"second line of the description".ljust(76) + b" " * 18)
            else:
                rows.append(b" 1" + ("F%07d.ZIP" % r).ljust(12).encode() +
                            ("File number %d" % r).ljust(45).encode() + b" " + b"Uploader".ljust(30) +
                            b"  12" + b"19940312" + b"     3")
        write_table(os.path.join(lib, "DIRFILES", dirfile[7], dirfile), listing_fields, rows)
    write_table(os.path.join(lib, "AREAS", a + ".DBF"), area_fields, area_rows)
PYTHON

tables=$(find "$lib/CTL" "$lib/AREAS" "$lib/DIRFILES" -name '*.DBF' | wc -l)
bytes=$(find "$lib/CTL" "$lib/AREAS" "$lib/DIRFILES" -name '*.DBF' -exec cat {} + | wc -c)
echo "Library: 3 areas of $dirs directories, $records records a listing; $tables tables, $bytes bytes"

millis() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

readall() { find "$lib/CTL" "$lib/AREAS" "$lib/DIRFILES" -name '*.DBF' -exec cat {} + >/dev/null; }
readall
start=$(date +%s%N); readall; echo "cat of every table:  $(millis "$start") ms"

"$build/corvane" --home "$lib" --verify >/dev/null
start=$(date +%s%N)
status=0
"$build/corvane" --home "$lib" --verify >"$work/report" || status=$?
echo "corvane --verify:    $(millis "$start") ms (exit status $status)"
tail -1 "$work/report"
