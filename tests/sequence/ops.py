"""The operations of the sequence tester: each is drawn at random with its
weight and concrete arguments (so that a replay does the same), applied to
the real library, and checked against the model; see README.md.
"""
import copy
import os
import random
import re
import shutil
import subprocess
import zipfile
from collections import Counter

from model import canon, compare_entries, facts_of
from world import AREA, DIRECTORIES, Failure

# A kept copy of a listing's unsaved changes: GAME0003.R1V.
RECOVERY_COPY = re.compile(r"\.R[1-9]V$", re.IGNORECASE)
ARCHIVES = (".ZIP", ".ARJ", ".LZH", ".LHA")
JOBS = ["/C", "/I", "/S", "/SNEW", "/SOLD", "/R"]
NIGHT = ["/C", "/I", "/SNEW", "/R"]
# Jobs that may remove entries, add them, or describe them.
REMOVES = {"/C"}
ADDS = {"/C", "/I", "--import-list"}
DESCRIBES = {"/I", "--import-list"}

WEIGHTS = {
    "job": 30, "export": 3, "dupes": 4, "importlist": 4, "undo": 10,
    "upload": 12, "delete": 4, "rename": 6, "replace": 3, "unmount": 1, "mount": 6,
    "board-entry": 4, "board-queue": 8, "kill": 6, "edit": 18, "archiver": 4, "diskfull": 3,
}
EDITS = {"desc": 5, "rename": 5, "comment": 2, "delete": 3, "invisible": 2, "moveentry": 2, "transfer": 4}


def label(op):
    kind = op["op"]
    if kind == "job":
        return "job " + " ".join(op["jobs"]) + (" --dry-run" if op.get("dry") else "")
    if kind in ("kill", "diskfull"):
        return kind + " " + " ".join(op["jobs"])
    if kind == "edit":
        return "edit %s, leave %s" % (op["what"], op["leave"])
    if kind in ("export", "dupes", "importlist"):
        return kind + (" --dry-run" if op.get("dry") else "")
    return kind


def describe(op):
    rest = {k: v for k, v in op.items() if k not in ("op",)}
    return "%s %s" % (label(op), rest)


# ---------------------------------------------------------------- drawing

def pick(rng, weights):
    total = sum(weights.values())
    x = rng.uniform(0, total)
    for key, w in weights.items():
        x -= w
        if x <= 0:
            return key
    return key


def listed(model, n):
    return [f.name for f in model.facts[n].values()]


def on_disk(model, n):
    return sorted(model.disk[n])


def fresh_name(rng, model, n, kind=None):
    kind = kind or rng.choice(["zip", "zip", "zip", "noext", "lower", "txt"])
    while True:
        k = rng.randrange(1000)
        name = {"zip": "UP%03d.ZIP", "noext": "NOEXT%03d", "lower": "low%03d.zip", "txt": "NOTE%03d.TXT"}[kind] % k
        if all(canon(f) != canon(name) for f in model.disk[n]) and canon(name) not in model.facts[n]:
            return name


HOSTILE_LINES = ["Updated 01-15-96 by the SysOp", "--- 01/15/96 ---", "|continued from nowhere",
                 "averyverylongname.zip  not a DOS name", "GAMES        <DIR>", "   indented with no entry above",
                 "[ 3] counter without a name", "\x1a", ""]

WORDS = ("arcade space maze puzzle shooter demo editor levels music vga sound blaster shareware "
         "registered update patch fast classic new version tool board game").split()


def sentence(rng, words=None):
    return " ".join(rng.choice(WORDS) for _ in range(words or rng.randrange(2, 9)))


def draw(rng, model):
    while True:
        kind = pick(rng, WEIGHTS)
        n = rng.choice(DIRECTORIES)
        op = {"op": kind}
        if kind == "diskfull":
            op["jobs"] = [rng.choice(JOBS + ["/C /I /SNEW /R"])]
            if op["jobs"] == ["/C /I /SNEW /R"]:
                op["jobs"] = NIGHT
            op["dir"] = n
        elif kind in ("job", "kill"):
            r = rng.random()
            op["jobs"] = NIGHT if r < 0.15 else [rng.choice(JOBS)]
            op["dir"] = 0 if rng.random() < 0.15 else n
            if kind == "job":
                op["dry"] = rng.random() < 0.25
            elif r > 0.7:
                # An undo is over in a few milliseconds: the kill falls early.
                op["jobs"], op["dir"], op["delay"] = ["--undo"], n, round(rng.uniform(0.0, 0.03), 4)
            else:
                op["delay"] = round(rng.uniform(0.0, 0.08), 4)
        elif kind == "export":
            op["kind"] = rng.choice(["files.bbs", "json", "html"])
            op["dry"] = rng.random() < 0.3
        elif kind == "dupes":
            op["dry"] = rng.random() < 0.3
        elif kind == "importlist":
            op["dir"] = n
            names = on_disk(model, n)
            chosen = rng.sample(names, min(len(names), rng.randrange(1, 4))) if names else []
            if rng.random() < 0.5:
                chosen.append(fresh_name(rng, model, n, "zip"))
            op["lines"] = ["%-12s  %s" % (name.upper(), sentence(rng)) for name in chosen]
            if rng.random() < 0.3:
                # Lines of other boards' lists that name no file.
                op["lines"][rng.randrange(len(op["lines"]) + 1):0] = [rng.choice(HOSTILE_LINES)]
            op["dry"] = rng.random() < 0.25
        elif kind == "undo":
            op["dir"] = n
        elif kind == "archiver":
            if model.noext_archiver:
                continue
        elif kind == "upload":
            op["dir"] = n
            # With an archiver for names without extension, archives
            # without one are worth uploading more often.
            op["name"] = fresh_name(rng, model, n, "noext" if model.noext_archiver and rng.random() < 0.3 else None)
            op["diz"] = [sentence(rng, 6) for _ in range(rng.randrange(1, 4))] if rng.random() < 0.6 else None
            op["data"] = rng.randrange(1 << 30)
        elif kind in ("delete", "rename", "replace"):
            names = on_disk(model, n)
            if not names:
                continue
            op["dir"] = n
            op["name"] = rng.choice(names)
            if kind == "rename":
                op["to"] = fresh_name(rng, model, n, "zip" if "." in op["name"] else "noext")
            if kind == "replace":
                op["data"] = rng.randrange(1 << 30)
        elif kind == "unmount":
            if model.unmounted[n] is not None:
                continue
            op["dir"] = n
            op["how"] = rng.choice(["emptied", "missing"])
        elif kind == "mount":
            if model.unmounted[n] is None:
                continue
            op["dir"] = n
        elif kind == "board-entry":
            op["dir"] = n
            op["name"] = fresh_name(rng, model, n, "zip")
            op["text"] = sentence(rng, 5)[:45]
            op["owner"] = rng.choice(["JOHN DOE", "SYSOP", "MARY SMITH"])
            op["data"] = rng.randrange(1 << 30)
        elif kind == "board-queue":
            names = listed(model, n)
            if not names:
                continue
            op["dir"] = n
            op["names"] = [rng.choice(names) for _ in range(rng.randrange(1, 5))]
        elif kind == "edit":
            op["dir"] = n
            op["what"] = pick(rng, EDITS)
            op["leave"] = rng.choice(["Y", "Y", "N", "S"])
            names = listed(model, n)
            if not names and op["what"] != "comment":
                continue
            op["name"] = rng.choice(names) if names else None
            op["text"] = sentence(rng, 2)
            if op["what"] == "rename":
                op["to"] = rng.choice(["readme", "toolongname.zip", "renamed%d.zip" % rng.randrange(100),
                                       "NEW%d" % rng.randrange(100), "lower%d.txt" % rng.randrange(100)])
            if op["what"] == "desc" and rng.random() < 0.3:
                op["board"] = fresh_name(rng, model, n, "zip")
                op["marker"] = "zq%04d" % rng.randrange(10000)
            if op["what"] == "transfer":
                op["target"] = rng.choice([d for d in DIRECTORIES if d != n])
                op["move"] = rng.random() < 0.7
        return op


# ---------------------------------------------------------------- checking

def dirs_of(op):
    return DIRECTORIES if op.get("dir", 0) == 0 else (op["dir"],)


def selection(op):
    return ["/A:" + AREA] + ([] if op.get("dir", 0) == 0 else ["/D:%d" % op["dir"]])


def is_archive(model, name):
    """A name the archiver table has an archiver for."""
    return name.upper().endswith(ARCHIVES) or ("." not in name.rstrip(".") and model.noext_archiver)


def allowances(model, n, jobs):
    allow = {"remove": set(), "follow": {}, "add": False, "describe": False}
    for job in jobs:
        if job in ("/C", "/I"):
            # Both may know a file by its content: an entry whose file was
            # renamed may come back under the new name.
            for key in model.facts[n]:
                if model.file_on_disk(n, key):
                    continue
                new = model.recognisable_rename(n, key)
                if new is not None:
                    allow["follow"][key] = new
                elif job in REMOVES:
                    allow["remove"].add(key)
        if job in ADDS:
            allow["add"] = True
        if job in DESCRIBES:
            allow["describe"] = True
        if job == "/I":
            # Every file no entry names is an upload to the import: one that
            # fails the upload tests (a broken archive) is held, moved into
            # CTL/HOLD/.
            allow.setdefault("held", set()).update(
                canon(f) for f in model.disk[n] if canon(f) not in model.facts[n])
            # The import gives every archive that carries a FILE_ID.DIZ that
            # text as its description, listed or not (the owner stays).
            allow.setdefault("redescribe", set()).update(
                key for key in model.facts[n]
                if any(canon(f) == key and is_archive(model, f) for f in model.disk[n]))
            # So does an entry that a /C of the same run (or /I itself) follows
            # to the new name of its renamed archive.
            allow["redescribe"].update(key for key, new in allow["follow"].items() if is_archive(model, new))
    return allow


def check(lib, before, expected, allows, what, completed=True, disk_exact=True, corvane_ran=True, opaque=False,
          journals_files=False):
    """Reads the library back, holds it against the model, and returns the
    model of the new state."""
    real_pending = None
    rows = {}
    for n in DIRECTORIES:
        rows[n] = lib.listing_rows(n, check_engine=True)
    real_pending = Counter(lib.queue(check_engine=True))
    for n in DIRECTORIES:
        facts, comments = facts_of(rows[n])
        allow = dict(allows.get(n, {}))
        if getattr(before, "recount", False):
            allow["counts"] = False
        compare_entries(n, lib.dfile(n), expected, facts, real_pending, allow, what)
        lost = expected.comments[n] - comments
        if lost and not allow.get("comments"):
            raise Failure("comment-lost", "%s: directory %d lost comment lines %s" % (what, n, dict(lost)))
        if disk_exact and not allow.get("disk_any"):
            # A file is known by its DOS name: a move may write it in
            # upper case, as the listing names it.
            disk = {canon(k): v for k, v in lib.disk(n).items()}
            want = {canon(k): v for k, v in expected.disk[n].items()}
            held = allow.get("held", set())
            if held:
                in_hold = set(lib.held_contents())
                for key in [k for k in want if k not in disk and k in held and want[k] in in_hold]:
                    del want[key]
            if disk != want:
                gone = sorted(set(want) - set(disk))
                new = sorted(set(disk) - set(want))
                changed = sorted(k for k in disk if k in want and disk[k] != want[k])
                raise Failure("files", "%s: the files of directory %d differ from the model: gone %s, new %s, "
                              "changed %s" % (what, n, gone, new, changed))
    for _, marker in expected.unsaved:
        if not lib.find_bytes(marker.encode()):
            raise Failure("unsaved-lost", "%s: the operator's unsaved work (%s) is nowhere under the home any "
                          "more" % (what, marker))
    if completed and corvane_ran:
        left = lib.leftovers()
        verify = lib.verify()
        if left and verify.status == 0:
            raise Failure("leftovers", "%s: a completed run left %s and --verify reports nothing" % (what, left))
        # Unsaved editor work kept aside is reported by --verify until the
        # operator resumes or discards it.
        if not left and verify.status != 0 and not expected.unsaved and not names_working_copy(verify.output):
            raise Failure("verify", "%s: --verify finds problems after a completed run: %s" % (what, verify))
    after = expected.copy()
    after.adopt(lib)
    after.recount = False
    if corvane_ran:
        push_changes(before, after, what, opaque, journals_files)
    return after


def names_working_copy(report):
    """A --verify report that names a working copy kept for the operator
    (work a refused save left), which it reports until resumed or discarded."""
    text = report.lower()
    return ".$$$" in text or "recover" in text or "working cop" in text or "unsaved" in text


def push_changes(before, after, what, opaque=False, journals_files=False):
    """A listing that a run of Corvane changed gets an undo step in the
    model: the state before, and what the run took (files, queue). A run of
    several jobs, or a killed run and its second run, may be journaled as
    several changes that the model cannot tell apart: the model's undo
    stops there (an opaque step), and later undos are held only to the
    tables staying tables."""
    for n in DIRECTORIES:
        # A batch run that moved files of the folder and left the records
        # as they were (/I holding an upload that fails its tests) journals
        # that move as a change of its own, which an undo takes back. The
        # editor's R renames the file at once: left with N, nothing is
        # journaled.
        if before.records[n] == after.records[n] and (before.disk[n] == after.disk[n] or not journals_files):
            continue
        if opaque:
            after.stack[n] = [{"what": what, "opaque": True, "blocked": False}]
            continue
        dfile = "GAME%04d.DBF" % n
        consumed = Counter({k: v for k, v in (before.pending - after.pending).items() if k[0] == dfile})
        # Copies: the model's own dictionaries change with later steps.
        after.stack[n].append(copy.deepcopy({
            "what": what, "bytes": before.bytes[n], "records": before.records[n], "facts": before.facts[n],
            "comments": before.comments[n],
            "consumed": +consumed, "disk_before": before.disk[n], "disk_after": after.disk[n],
            "blocked": False,
        }))


# ---------------------------------------------------------------- applying

def apply(lib, model, op):
    return HANDLERS[op["op"]](lib, model, op)


def do_job(lib, model, op):
    args = selection(op) + op["jobs"] + (["--dry-run"] if op.get("dry") else [])
    what = "corvane " + " ".join(args)
    before_bytes = lib.home_bytes() if op.get("dry") else None
    run = lib.corvane(args)
    if op.get("dry"):
        after_bytes = lib.home_bytes()
        if changed_files(before_bytes, after_bytes):
            changed = changed_files(before_bytes, after_bytes)
            raise Failure("preview-changed", "%s changed %s (%s)" % (what, changed[:10], run))
        return model
    allows = {n: allowances(model, n, op["jobs"]) for n in dirs_of(op)}
    after = check(lib, model, model, allows, "%s (%s)" % (what, run), opaque=len(op["jobs"]) > 1,
                  journals_files=True)
    note_hashes(lib, model, after, op)
    if "/R" in op["jobs"]:
        for n in dirs_of(op):
            left = [k for k in after.pending if k[0] == lib.dfile(n) and after.pending[k]]
            if left and model.unmounted[n] is None:
                raise Failure("download-not-counted", "%s: downloads still queued for directory %d: %s (%s)" %
                              (what, n, left, run))
    return after


def do_kill(lib, model, op):
    """A run killed at a random moment, then the same jobs run to their
    end: together they must do what one run does."""
    if op["jobs"] == ["--undo"]:
        return do_killed_undo(lib, model, op)
    args = selection(op) + op["jobs"]
    lib.corvane_killed(args, op["delay"])
    # Whatever the moment, every table is still a table both readers read alike.
    for n in DIRECTORIES:
        lib.listing_rows(n, check_engine=True)
    lib.queue(check_engine=True)
    run = lib.corvane(args)
    allows = {n: allowances(model, n, op["jobs"]) for n in dirs_of(op)}
    what = "corvane %s killed after %.3f s, then run again (%s)" % (" ".join(args), op["delay"], run)
    after = check(lib, model, model, allows, what, opaque=True)
    note_hashes(lib, model, after, op)
    return after


def do_diskfull(lib, model, op):
    """A job on a full disk: it may fail, but loses nothing and leaves no
    half-written table; once there is room again, all rules hold."""
    if not lib.small_disk:
        return model
    args = selection(op) + op["jobs"]
    lib.fill_disk()
    try:
        run = lib.corvane(args)
    finally:
        lib.free_disk()
    allows = {n: allowances(model, n, op["jobs"]) for n in dirs_of(op)}
    return check(lib, model, model, allows, "corvane %s on a full disk (%s)" % (" ".join(args), run), opaque=True)


def do_export(lib, model, op):
    out = os.path.join(lib.outside, "export")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    args = ["--export", op["kind"], "--output", out] + (["--dry-run"] if op.get("dry") else [])
    return check_unchanged(lib, model, args)


def do_dupes(lib, model, op):
    # --dupes reads only files that share their size with another: the
    # model cannot say which, so it counts on none of its hashes.
    return check_unchanged(lib, model, ["--dupes"] + (["--dry-run"] if op.get("dry") else []))


def note_hashes(lib, before, after, op):
    """The hashes /C and /I keep of the files they list (those listed when
    the run began, as the model saw them). /C reads every listed file; /I
    only those it takes a description from: an archive that carries a
    FILE_ID.DIZ. The model knows that only of a zip archive, so it counts
    on no other hash that /I alone took."""
    if not any(job in ("/C", "/I") for job in op["jobs"]):
        return
    for n in dirs_of(op):
        for key in before.facts[n]:
            for name, content in before.disk[n].items():
                if canon(name) == key and ("/C" in op["jobs"] or carries_diz(lib, before, n, name)):
                    after.hashed[n][key] = content


def carries_diz(lib, model, n, name):
    if not is_archive(model, name):
        return False
    try:
        with zipfile.ZipFile(os.path.join(lib.folders[n], name)) as archive:
            return any(member.upper() == "FILE_ID.DIZ" for member in archive.namelist())
    except (OSError, zipfile.BadZipFile):
        return False


def changed_files(before, after):
    """The files under the home that differ, but for the leftovers of runs
    that were killed, which any run may remove."""
    def dead(path):
        name = os.path.basename(path)
        return name.startswith((".corvane-previous-", ".corvane-copy-", ".probe")) or \
            path.startswith(os.path.join("TEMP", "corvane-"))
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k) and not dead(k))


def check_unchanged(lib, model, args):
    before = lib.home_bytes()
    run = lib.corvane(args)
    after = lib.home_bytes()
    what = "corvane %s (%s)" % (" ".join(args), run)
    changed = changed_files(before, after)
    if "--dry-run" in args and changed:
        raise Failure("preview-changed", "%s changed %s" % (what, changed[:10]))
    # Every run removes a kept copy of unsaved changes that holds no edits
    # (byte for byte its listing): no change of a listing.
    listings = [k for k in changed if k.startswith("DIRFILES") and not (k in before and k not in after and
                                                                       RECOVERY_COPY.search(k))]
    if listings:
        raise Failure("listing-changed", "%s changed the listings %s" % (what, listings))
    return check(lib, model, model, {}, what)


def do_importlist(lib, model, op):
    n = op["dir"]
    path = os.path.join(lib.outside, "FILES.BBS")
    with open(path, "wb") as f:
        f.write(("\r\n".join(op["lines"]) + "\r\n").encode("cp437"))
    args = selection(op) + ["--import-list", path] + (["--dry-run"] if op.get("dry") else [])
    what = "corvane " + " ".join(args)
    if op.get("dry"):
        before = lib.home_bytes()
        run = lib.corvane(args)
        if changed_files(before, lib.home_bytes()):
            raise Failure("preview-changed", "%s changed the home (%s)" % (what, run))
        return model
    run = lib.corvane(args)
    return check(lib, model, model, {n: allowances(model, n, ["--import-list"])}, "%s (%s)" % (what, run))


def do_undo(lib, model, op):
    n = op["dir"]
    args = ["--undo"] + selection(op)
    before_bytes = lib.read_bytes(lib.listing(n))
    run = lib.corvane(args)
    what = "corvane %s (%s)" % (" ".join(args), run)
    after_bytes = lib.read_bytes(lib.listing(n))
    stack = model.stack[n]
    if run.status != 0 or after_bytes == before_bytes and not stack:
        # A refusal changes nothing.
        if after_bytes != before_bytes:
            raise Failure("undo", "%s failed but changed the listing" % what)
        after = check(lib, model, model, {}, what)
        after.stack[n] = model.stack[n]
        return after
    if not stack:
        raise Failure("undo", "%s changed the listing, but the model holds no change to undo" % what)
    top = stack[-1]
    if top.get("opaque"):
        loose = {"remove": set(model.facts[n]), "add": True, "redescribe": set(model.facts[n]), "counts": False,
                 "disk_any": True, "comments": True}
        allows = {d: {"disk_any": True, "counts": False} for d in DIRECTORIES}
        allows[n] = loose
        after = check(lib, model, model, allows, what, corvane_ran=False)
        after.stack[n] = [top]
        return after
    if top["blocked"]:
        raise Failure("undo", "%s put back an image although another program wrote to the listing since "
                      "the change (%s)" % (what, top["what"]))
    if not same_table(after_bytes, top["bytes"]):
        expected = model.copy()
        expected.facts[n] = top["facts"]
        try:
            rows = lib.listing_rows(n)
            facts, _ = facts_of(rows)
            compare_entries(n, lib.dfile(n), expected, facts, expected.pending, {"counts": False}, what)
            detail = "(entries alike; other bytes differ)"
        except Failure as failure:
            detail = failure.message
        raise Failure("undo", "%s did not give back the listing as it was before %s: %s" %
                      (what, top["what"], detail))
    expected = undone(model, n)
    # Other directories a transfer touched are undone on their own; the
    # file it moved comes back from there.
    allows = {d: {"disk_any": True} for d in DIRECTORIES if d != n}
    allows[n] = {}
    after = check(lib, model, expected, allows, what, corvane_ran=False)
    after.stack = {k: list(v) for k, v in expected.stack.items()}
    left = lib.leftovers()
    if left and lib.verify().status == 0:
        raise Failure("leftovers", "%s left %s" % (what, left))
    return after


def undone(model, n):
    """The model once the newest change of directory n is undone: its
    entries, comment lines, the queue records it counted and its files."""
    top = model.stack[n][-1]
    expected = model.copy()
    expected.facts[n] = copy.deepcopy(top["facts"])
    expected.comments[n] = copy.deepcopy(top["comments"])
    expected.pending = model.pending + top["consumed"]
    disk = dict(model.disk[n])
    # Corvane knows a file it moved by its inode: one written over in place
    # since (the world's replace) is still that file and goes back with
    # what it holds now, under the name it had before the change.
    now = {}
    for name, content in top["disk_after"].items():
        if top["disk_before"].get(name) != content and name in disk:
            now[content] = disk.pop(name)
    for name, content in top["disk_before"].items():
        if top["disk_after"].get(name) != content:
            disk[name] = now.get(content, content)
    expected.disk[n] = disk
    expected.bytes[n] = top["bytes"]
    expected.records[n] = top["records"]
    expected.stack[n] = expected.stack[n][:-1]
    return expected


def do_killed_undo(lib, model, op):
    """An undo killed at a random moment: the directory is then undone or
    not, wholly, listing and files alike; or --verify reports it half done
    and the next run (a sort of that directory) finishes it either way."""
    n = op["dir"]
    lib.corvane_killed(["--undo"] + selection(op), op["delay"])
    for d in DIRECTORIES:
        lib.listing_rows(d, check_engine=True)
    what = "corvane --undo %s killed after %.3f s" % (" ".join(selection(op)), op["delay"])
    candidates = [("not undone", model)]
    if model.stack[n] and model.stack[n][-1].get("opaque"):
        return do_undo_result_opaque(lib, model, n, what)
    if model.stack[n] and not model.stack[n][-1]["blocked"]:
        candidates.append(("undone", undone(model, n)))

    def settle(what, corvane_ran):
        passed, failures = [], []
        for name, expected in candidates:
            try:
                # The model's own stack goes along (pushed to by the run).
                # A moved file comes back from the other directory of the move.
                allows = {d: {"disk_any": True} for d in DIRECTORIES if d != n}
                allows[n] = {}
                passed.append((name, expected, check(lib, expected, expected, allows, what, corvane_ran=corvane_ran)))
            except Failure as failure:
                failures.append("%s: %s" % (name, failure))
        if len(passed) > 1:
            # Entries and files alike both ways (the change undone was only
            # an order): the listing's bytes tell which, or the model can
            # no longer tell the changes apart.
            real = lib.read_bytes(lib.listing(n))
            alike = [p for p in passed if same_table(real, p[1].bytes[n])]
            if len(alike) == 1:
                passed = alike
            else:
                after = passed[0][2]
                after.stack[n] = [{"what": what, "opaque": True, "blocked": False}]
                return after, None
        return (passed[0][2], None) if passed else (None, "\n  ".join(failures))

    after, failures = settle(what, False)
    # An undo killed after it wrote down what it is about to do is
    # finished by the next run although nothing changed yet: --verify
    # reports it, and the model knows the outcome only after that run.
    verify = lib.verify()
    if verify.status == 0:
        if after is None:
            raise Failure("killed-undo", "%s left the directory half undone, and --verify reports nothing:\n  %s" %
                          (what, failures))
        return after
    run = lib.corvane(selection(op) + ["/S"])
    what += ", then /S (%s)" % run
    after, failures = settle(what, True)
    if after is None:
        raise Failure("killed-undo", "%s: the next run left the undo half done:\n  %s" % (what, failures))
    return after


def do_undo_result_opaque(lib, model, n, what):
    loose = {"remove": set(model.facts[n]), "add": True, "redescribe": set(model.facts[n]), "counts": False,
             "disk_any": True, "comments": True}
    allows = {d: {"disk_any": True, "counts": False} for d in DIRECTORIES}
    allows[n] = loose
    after = check(lib, model, model, allows, what, corvane_ran=False)
    # A killed undo of such a step may have put the counts back and not yet
    # the queue: the next run finishes it, and the model learns the counts
    # from that run.
    after.recount = True
    return after


def same_table(a, b):
    """The same bytes, but for the date of last update in the header."""
    return len(a) == len(b) and a[:1] == b[:1] and a[4:] == b[4:]


# ---------------------------------------------------------------- the world

def content(seed, size=None):
    r = random.Random(seed)
    size = size or r.randrange(200, 6000)
    return bytes(r.randrange(256) for _ in range(size))


def world_done(lib, model, expected, what):
    """A change of the world outside Corvane: only the model's expected
    difference may show."""
    return check(lib, model, expected, {}, what, completed=False, corvane_ran=False)


def do_upload(lib, model, op):
    n = op["dir"]
    folder = lib.folders[n]
    if model.unmounted[n] is not None or any(canon(f) == canon(op["name"]) for f in os.listdir(folder)):
        return model
    path = os.path.join(folder, op["name"])
    if op["name"].upper().endswith(".ZIP") or "." not in op["name"]:
        work = os.path.join(lib.outside, "zip")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        members = []
        with open(os.path.join(work, "PROGRAM.EXE"), "wb") as f:
            f.write(content(op["data"]))
        members.append("PROGRAM.EXE")
        if op["diz"]:
            with open(os.path.join(work, "FILE_ID.DIZ"), "wb") as f:
                f.write(("\r\n".join(op["diz"]) + "\r\n").encode("cp437"))
            members.append("FILE_ID.DIZ")
        # zip adds ".zip" to a name without one: made aside, then moved.
        subprocess.run(["zip", "-q", "-X", os.path.join(work, "upload.zip")] + members, cwd=work, check=True)
        shutil.move(os.path.join(work, "upload.zip"), path)
    else:
        with open(path, "wb") as f:
            f.write(content(op["data"]))
    expected = model.copy()
    expected.disk[n] = lib.disk(n)
    return world_done(lib, model, expected, "upload of %s" % op["name"])


def do_delete(lib, model, op):
    n = op["dir"]
    path = os.path.join(lib.folders[n], op["name"])
    if not os.path.isfile(path):
        return model
    os.remove(path)
    expected = model.copy()
    del expected.disk[n][op["name"]]
    return world_done(lib, model, expected, "%s deleted on disk" % op["name"])


def do_rename(lib, model, op):
    n = op["dir"]
    folder = lib.folders[n]
    src, dst = os.path.join(folder, op["name"]), os.path.join(folder, op["to"])
    if not os.path.isfile(src) or any(canon(f) == canon(op["to"]) for f in os.listdir(folder)):
        return model
    os.rename(src, dst)
    expected = model.copy()
    expected.disk[n][op["to"]] = expected.disk[n].pop(op["name"])
    for old, new in list(expected.renamed[n].items()):
        if new == op["name"]:
            expected.renamed[n][old] = op["to"]
    if canon(op["name"]) in expected.facts[n]:
        expected.renamed[n][canon(op["name"])] = op["to"]
    return world_done(lib, model, expected, "%s renamed on disk to %s" % (op["name"], op["to"]))


def do_replace(lib, model, op):
    n = op["dir"]
    path = os.path.join(lib.folders[n], op["name"])
    if not os.path.isfile(path):
        return model
    with open(path, "wb") as f:
        f.write(content(op["data"]))
    expected = model.copy()
    expected.disk[n] = lib.disk(n)
    # Another content under the new name of a renamed file: no longer that file.
    for old, new in list(expected.renamed[n].items()):
        if new == op["name"]:
            del expected.renamed[n][old]
    return world_done(lib, model, expected, "%s replaced on disk" % op["name"])


def do_unmount(lib, model, op):
    n = op["dir"]
    folder = lib.folders[n].rstrip("/")
    away = os.path.join(lib.outside, "unmounted-%d" % n)
    if model.unmounted[n] is not None or os.path.exists(away):
        return model
    shutil.move(folder, away)
    if op["how"] == "emptied":
        os.makedirs(folder)
    expected = model.copy()
    expected.unmounted[n] = model.disk[n]
    expected.disk[n] = {}
    return world_done(lib, model, expected, "the disk of directory %d %s" % (n, op["how"]))


def do_mount(lib, model, op):
    n = op["dir"]
    folder = lib.folders[n].rstrip("/")
    away = os.path.join(lib.outside, "unmounted-%d" % n)
    if model.unmounted[n] is None or not os.path.exists(away):
        return model
    if os.path.isdir(folder):
        for name in os.listdir(folder):     # files the operator put there meanwhile stay
            if not os.path.exists(os.path.join(away, name)):
                shutil.move(os.path.join(folder, name), os.path.join(away, name))
        os.rmdir(folder)
    shutil.move(away, folder)
    expected = model.copy()
    expected.unmounted[n] = None
    expected.disk[n] = lib.disk(n)
    return world_done(lib, model, expected, "the disk of directory %d back" % n)


def do_archiver(lib, model, op):
    """The sysop adds an archiver for names without extension (zip
    archives uploaded without one), as the archiver table allows."""
    if model.noext_archiver:
        return model
    lib.board_append(os.path.join(lib.home, "CTL", "_XARC.DBF"), [
        ("EXTENSION", ""), ("COMMAND", "unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%")])
    expected = model.copy()
    expected.noext_archiver = True
    return world_done(lib, model, expected, "an archiver for names without extension")


def do_board_entry(lib, model, op):
    """The board takes an upload: the file, then its entry appended under
    FoxPro's locks."""
    n = op["dir"]
    folder = lib.folders[n]
    if model.unmounted[n] is not None or any(canon(f) == canon(op["name"]) for f in os.listdir(folder)) \
            or canon(op["name"]) in model.facts[n]:
        return model
    data = content(op["data"])
    with open(os.path.join(folder, op["name"]), "wb") as f:
        f.write(data)
    text = "%-45s %s" % (op["text"][:45], op["owner"])
    lib.board_append(lib.listing(n), [("ENTRYTYPE", "1"), ("DOSNAME", op["name"]), ("DESCRIPTIO", text),
                                      ("SIZE", str((len(data) + 1023) // 1024)), ("DATE", "19960101"),
                                      ("DLCOUNT", "0")])
    expected = model.copy()
    from model import Fact
    expected.facts[n][canon(op["name"])] = Fact(op["name"], False, [op["text"][:45].rstrip()], op["owner"], 0)
    expected.disk[n] = lib.disk(n)
    for change in expected.stack[n]:
        change["blocked"] = True
    return world_done(lib, model, expected, "the board added %s" % op["name"])


def do_board_queue(lib, model, op):
    n = op["dir"]
    names = [name for name in op["names"] if canon(name) in model.facts[n]]
    if not names:
        return model
    queue = os.path.join(lib.home, "CTL", "DLCOUNT.DBF")
    for name in names:
        lib.board_append(queue, [("DFILE", lib.dfile(n)), ("DOSNAME", model.facts[n][canon(name)].name)])
    expected = model.copy()
    for name in names:
        expected.pending[(lib.dfile(n), model.facts[n][canon(name)].name)] += 1
    return world_done(lib, model, expected, "the board queued downloads of %s" % names)


from editing import do_edit   # noqa: E402

HANDLERS = {
    "job": do_job, "kill": do_kill, "export": do_export, "dupes": do_dupes, "importlist": do_importlist,
    "undo": do_undo, "upload": do_upload, "delete": do_delete, "rename": do_rename, "replace": do_replace,
    "unmount": do_unmount, "mount": do_mount, "board-entry": do_board_entry, "board-queue": do_board_queue,
    "edit": do_edit, "archiver": do_archiver, "diskfull": do_diskfull,
}
