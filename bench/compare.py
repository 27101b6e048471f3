#!/usr/bin/python3
"""The same work as table_bench with python3-dbf, and cp of the file, for
comparison: append 100,000 listing records, scan them, sort by DOSNAME,
pack with every tenth record deleted."""
import datetime
import os
import shutil
import subprocess
import tempfile
import time

import dbf

N = 100000
SPEC = "ENTRYTYPE N(2,0); DOSNAME C(12); DESCRIPTIO C(76); SIZE N(4,0); DATE D; DLCOUNT N(5,0)"


def timed(label, work):
    start = time.perf_counter()
    work()
    print("%-28s %8.0f ms" % (label, (time.perf_counter() - start) * 1000))


def main():
    work = tempfile.mkdtemp(prefix="corvane-pybench-")
    path = os.path.join(work, "LIST.DBF")
    date = datetime.date(1995, 12, 31)

    def append():
        t = dbf.Table(path, SPEC, dbf_type="db3")
        t.open(dbf.READ_WRITE)
        for i in range(N):
            t.append((1, "F%d.ZIP" % ((i * 7919) % N), "A description line of the file, forty-five ch",
                      i % 9999, date, i % 500))
        t.close()

    def scan():
        t = dbf.Table(path)
        t.open(dbf.READ_ONLY)
        total = 0
        for r in t:
            total += r.size
        t.close()

    def sort():
        # python3-dbf has no sort in place: read, sort, write a sorted copy.
        t = dbf.Table(path)
        t.open(dbf.READ_ONLY)
        rows = sorted((tuple(r) for r in t), key=lambda r: r[1])
        t.close()
        out = dbf.Table(os.path.join(work, "SORTED.DBF"), SPEC, dbf_type="db3")
        out.open(dbf.READ_WRITE)
        for row in rows:
            out.append(row)
        out.close()

    def pack():
        t = dbf.Table(path)
        t.open(dbf.READ_WRITE)
        for i, r in enumerate(t):
            if i % 10 == 0:
                dbf.delete(r)
        start = time.perf_counter()
        t.pack()
        t.close()

    timed("python3-dbf append", append)
    timed("python3-dbf scan", scan)
    timed("python3-dbf sort (copy)", sort)
    timed("python3-dbf delete+pack", pack)
    timed("cp of the file", lambda: subprocess.run(["cp", path, path + ".copy"], check=True))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
