"""Editor commands through the memory screen (tests/sequence/programs/
seqtool.cpp): the keys an operator types for one command, then leaving
with Y, N or S; what the model expects of each.
"""

import os

from model import Fact, canon
from world import Failure


def row_of(rows, name):
    """The record number (1-based) of the entry's head, or None."""
    for i, row in enumerate(rows):
        if not row["deleted"] and row["kind"] in (1, -1) and canon(row["name"]) == canon(name):
            return i + 1
    return None


# The copies of unsaved changes a listing may have kept beside it.
RECOVERY_SLOTS = 9


def leave_keys(leave):
    return {"Y": ["ESC", "Y"], "N": ["ESC", "N"], "S": ["ESC", "S", "1"]}[leave]


def do_edit(lib, model, op):
    from ops import check   # noqa: PLC0415 (ops imports this module)
    n = op["dir"]
    if model.unmounted[n] is not None:
        return model
    rows = lib.listing_rows(n)
    what = op["what"]
    expected = model.copy()
    facts = expected.facts[n]
    allow = {n: {}}
    # Opening a directory first offers each copy of unsaved changes kept
    # for it (up to nine): a killed run's working copy is kept so, batch
    # jobs' too. L leaves each for later; the question after them (check
    # the directory?) passes over the L's that find no copy.
    opening = ["L"] * RECOVERY_SLOTS + ["N"]  # then no check when the directory opens
    keys = list(opening)
    # Work left unsaved in this directory is the operator's to resume or
    # discard when the directory is opened again: no longer the model's.
    expected.unsaved = [(d, m) for d, m in expected.unsaved if d != n]
    record = row_of(rows, op["name"]) if op.get("name") else 1
    if record is None:
        return model
    keys += ["DOWN"] * (record - 1)
    saved = op["leave"] in ("Y", "S")
    key = canon(op["name"]) if op.get("name") else None
    board = op.get("board")
    if board and (canon(board) in facts or any(canon(f) == canon(board) for f in model.disk[n])):
        return model
    if what == "desc":
        fact = facts[key]
        add = " " + (op["marker"] if board else op["text"].split()[0][:6])
        if len(fact.lines[0]) + len(add) > 45:
            return model
        keys += ["ENTER", "HOME", "INS", "=" + add.strip() + " ", "ESC"]
        if saved and not board:
            fact.lines = (add.strip() + " " + fact.lines[0],) + fact.lines[1:]
        if saved and board:
            # The board wrote meanwhile: the save is refused and the work
            # stays in the working copy, which nothing may delete unasked.
            expected.unsaved.append((n, op["marker"]))
            allow[n]["redescribe"] = {key}
    elif what == "rename":
        # R does nothing for an entry without its file; the name typed
        # after it would then be taken as commands.
        if not any(canon(f) == key for f in model.disk[n]):
            return model
        keys += ["R", "CTRLY", "=" + op["to"], "ENTER"]
        allow[n]["rename"] = key
    elif what == "comment":
        keys += ["F5", "ENTER", "=" + op["text"], "ESC"]
        if saved:
            expected.comments[n][op["text"]] += 1
        allow[n]["comment_added"] = True
    elif what == "delete":
        keys += ["D"]
        answer = "Y" if op.get("text", "").startswith(("a", "e", "s")) else "N"
        if saved:
            if any(canon(f) == key for f in model.disk[n]):
                keys_after = [answer]
                if answer == "Y":
                    del facts[key]
                    for f in list(expected.disk[n]):
                        if canon(f) == key:
                            del expected.disk[n][f]
                else:
                    # The file stays: its entry may stay with it or go.
                    allow[n]["remove"] = {key}
            else:
                del facts[key]
                keys_after = []
        else:
            keys_after = []
    elif what == "invisible":
        keys += ["I"]
        if saved:
            facts[key].invisible = not facts[key].invisible
    elif what == "moveentry":
        keys += ["L", "DOWN", "ENTER"]
    elif what == "transfer":
        target = op["target"]
        if model.unmounted[target] is not None or key in expected.facts[target] or \
                any(canon(f) == key for f in model.disk[target]) or \
                not any(canon(f) == key for f in model.disk[n]):
            return model
        # Tag the entry, Enter: the area list (GAMES is the first area), the
        # directory list from its top, then move (Y) or copy (N).
        keys += ["M", "SPACE", "ENTER", "HOME", "ENTER", "HOME"] + ["DOWN"] * (target - 1) + ["ENTER"]
        keys += ["Y" if op["move"] else "N"]
        fact = facts[key]
        # The records go over as they are, the download count with them.
        moved = Fact(fact.name, fact.invisible, fact.lines, fact.owner, fact.count)
        expected.facts[target][key] = moved
        files = [f for f in model.disk[n] if canon(f) == key]
        for f in files:
            expected.disk[target][f] = model.disk[n][f]
            if op["move"]:
                del expected.disk[n][f]
        if op["move"]:
            # The entry goes with its file, whatever the leave answer.
            del facts[key]
        allow[target] = {}
    keys += leave_keys(op["leave"])
    if board:
        # The board takes an upload while the operator edits: the file,
        # then its entry appended under FoxPro's locks.
        with open(os.path.join(lib.folders[n], board), "wb") as f:
            f.write(b"uploaded while the listing was open " + board.encode())
        text = "%-45s %s" % ("Uploaded while open", "BOARD")
        keys.insert(len(opening), "!" + lib.board_command(lib.listing(n), [
            ("ENTRYTYPE", "1"), ("DOSNAME", board), ("DESCRIPTIO", text), ("SIZE", "1"), ("DATE", "19960101"),
            ("DLCOUNT", "0")]))
        facts[canon(board)] = Fact(board, False, ["Uploaded while open"], "BOARD", 0)
        expected.disk[n] = dict(expected.disk[n])
        expected.disk[n][board] = lib_sha(lib, n, board)
        for change in expected.stack[n]:
            change["blocked"] = True
        if saved:
            keys += ["SPACE"]
    if what == "delete":
        keys += keys_after
    run = lib.edit(n, keys)
    desc = "editor on directory %d: %s %s, leave %s (%s)" % (n, what, op.get("name") or "", op["leave"], run)
    if run.status == 1:
        raise Failure("editor", desc)
    if run.status == 3:
        # The working copy of a script that did not fit is discarded.
        expected.unsaved = [(d, m) for d, m in expected.unsaved if m != op.get("marker")]
    if run.status == 3 or what == "rename":
        # The keys did not fit the screens (a refusal, a question), or a
        # rename whose stored form is the program's to choose: hold the
        # result only to losing nothing and follow the new name.
        return loose_check(lib, model, expected, n, key, what, desc, op, allow, run.status)
    # A transfer saves the removal from this listing at once; leaving with
    # S then sorts it as a change of its own: two journal lines the model
    # holds as one step.
    return check(lib, model, expected, allow, desc, opaque=what == "transfer" and op["leave"] == "S")


def loose_check(lib, model, expected, n, key, what, desc, op, allow, run_status):
    """Every entry but the one the command touched is as before; that one
    is still there (under its new name after a rename: the file's)."""
    from ops import check   # noqa: PLC0415
    disk = lib.disk(n)
    follow = {}
    if what == "rename" and key is not None:
        before = {f for f in model.disk[n] if canon(f) == key}
        new = sorted(set(disk) - set(model.disk[n]))
        if before and new and not any(canon(f) == key for f in disk):
            follow[key] = new[0]
            expected.disk[n] = disk
    loose = dict(allow.get(n, {}))
    loose["follow"] = follow
    loose["redescribe"] = {key} if key else set()
    if run_status != 0:
        loose["remove"] = {key}
        loose["add"] = True
    loose["disk_any"] = True
    loose["comments"] = True
    allows = dict(allow)
    allows[n] = loose
    if what == "transfer":
        # Where the entry ended up is the question of the exact check.
        loose["remove"] = {key}
        allows[op["target"]] = {"add": True, "disk_any": True, "remove": {key}}
    return check(lib, model, expected, allows, desc)


def lib_sha(lib, n, name):
    return lib.disk(n)[name]
