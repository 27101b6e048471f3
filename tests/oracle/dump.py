#!/usr/bin/python3
"""Prints a table as other programs read it, one line per record, so tests
can compare what Corvane wrote with what independent readers see.

usage: dump.py dbf|dbfread TABLE

Header line: "count=N fields=NAME:T:LEN:DEC,..."; then one line per record:
the deletion mark ('*' or ' ') and the values joined by '|'. Character
values lose trailing blanks, numbers are printed with their decimals,
dates as YYYYMMDD, logicals as T/F, empty values as nothing. dbfread does
not give record order across deletion marks: it prints the live records,
then the deleted ones.
"""
import sys


def number(value, decimals):
    if value is None:
        return ""
    if decimals == 0:
        return str(int(value))
    return "%.*f" % (decimals, value)


def show(value, ftype, decimals):
    if value is None:
        return ""
    if ftype in "NF":
        return number(value, decimals)
    if ftype == "D":
        return value.strftime("%Y%m%d")
    if ftype == "L":
        return "T" if value else "F"
    if isinstance(value, bytes):
        value = value.decode("cp437")
    return str(value).rstrip(" ")


def with_dbf(path):
    import dbf
    table = dbf.Table(path, dbf_type="fp")
    table.open(mode=dbf.READ_ONLY)
    fields = []
    for name in table.field_names:
        info = table.field_info(name)
        fields.append((name.upper(), chr(info.field_type), info.length, info.decimal))
    print("count=%d fields=%s" % (len(table), ",".join("%s:%s:%d:%d" % f for f in fields)))
    for record in table:
        mark = "*" if dbf.is_deleted(record) else " "
        values = [show(record[f[0].lower()], f[1], f[3]) for f in fields]
        print(mark + "|".join(values))
    table.close()


def with_dbfread(path):
    from dbfread import DBF
    table = DBF(path, encoding="cp437", char_decode_errors="strict", load=True)
    fields = [(f.name.upper(), f.type, f.length, f.decimal_count) for f in table.fields]
    count = len(table.records) + len(table.deleted)
    print("count=%d fields=%s" % (count, ",".join("%s:%s:%d:%d" % f for f in fields)))
    for mark, records in ((" ", table.records), ("*", table.deleted)):
        for record in records:
            print(mark + "|".join(show(record[f[0]], f[1], f[3]) for f in fields))


if __name__ == "__main__":
    import io
    # Print the table's own bytes: code page 437 in, code page 437 out.
    sys.stdout = io.TextIOWrapper(sys.stdout.buffer, encoding="cp437", newline="\n")
    {"dbf": with_dbf, "dbfread": with_dbfread}[sys.argv[1]](sys.argv[2])
