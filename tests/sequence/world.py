"""The real side of the sequence tester: a demo library in a scratch folder,
the programs run on it (Corvane, the board model, the editor on the memory
screen), and what is read back from it (tables through the engine and
through python3-dbf, the files of each directory, every byte of the home).
"""
import hashlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stdout

ORACLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle")
sys.path.insert(0, ORACLE)
import dump as oracle_dump      # noqa: E402  (tests/oracle/dump.py)

AREA = "GAMES"
DIRECTORIES = (1, 2, 3)         # GAME0001..GAME0003 of the demo, on the hard disk
QUEUE = "CTL/DLCOUNT.DBF"


class Failure(Exception):
    """A broken rule: `rule` names it (also in the replay's file name)."""

    def __init__(self, rule, message):
        super().__init__("%s: %s" % (rule, message))
        self.rule = rule
        self.message = message


def sha(data):
    return hashlib.sha1(data).hexdigest()[:16]


class Run:
    def __init__(self, status, output):
        self.status = status
        self.output = output
        # A sanitizer build reports memory and undefined-behaviour errors
        # on standard error; any is a broken rule of its own.
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            if mark in output:
                raise Failure("sanitizer", output[output.find(mark):][:3000])

    def __repr__(self):
        return "status %s" % self.status


class Library:
    def __init__(self, build):
        self.build = build
        self.program = os.path.join(build, "corvane")
        self.setup = os.path.join(build, "corvane-setup")
        self.board = os.path.join(build, "tests", "board")
        self.seqtool = os.path.join(build, "tests", "seqtool")
        for program in (self.program, self.setup, self.board, self.seqtool):
            if not os.access(program, os.X_OK):
                raise SystemExit("sequence: %s is not built" % program)
        self.base = tempfile.mkdtemp(prefix="corvane-seq-")
        # The library lives on a small file system of its own where the
        # machine allows mounting one, so that a disk can run full.
        self.disk_root = os.path.join(self.base, "disk")
        os.makedirs(self.disk_root)
        self.small_disk = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", self.disk_root],
                                         capture_output=True).returncode == 0
        self.home = os.path.join(self.disk_root, "home")
        self.outside = os.path.join(self.base, "outside")   # lists, exports, unmounted disks
        self.template = os.path.join(self.base, "template")
        self.env = dict(os.environ, CORVANE_DRIVES="E=%s/CDROM" % self.home, LC_ALL="C")
        self.env.pop("CORVANE_HOME", None)
        made = subprocess.run([self.setup, "--demo", self.home], capture_output=True, text=True, env=self.env)
        if made.returncode != 0:
            raise SystemExit("sequence: corvane-setup --demo failed: %s" % made.stderr)
        subprocess.run(["cp", "-a", self.home, self.template], check=True)
        self.folders = {n: self._dirpath(n) for n in DIRECTORIES}
        self.last = None     # the last program run, for the report of a failure

    def cleanup(self):
        if self.small_disk:
            subprocess.run(["umount", self.disk_root], capture_output=True)
        shutil.rmtree(self.base, ignore_errors=True)

    def fill_disk(self):
        """Fills the library's file system up to a few kilobytes."""
        ballast = os.path.join(self.disk_root, "ballast")
        fd = os.open(ballast, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            block = bytes(65536)
            while True:
                os.write(fd, block)
        except OSError:
            pass
        finally:
            os.ftruncate(fd, max(0, os.fstat(fd).st_size - 16384))
            os.close(fd)

    def free_disk(self):
        try:
            os.remove(os.path.join(self.disk_root, "ballast"))
        except FileNotFoundError:
            pass

    def fresh(self):
        self.last = None
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.outside, ignore_errors=True)
        subprocess.run(["cp", "-a", self.template, self.home], check=True)
        os.makedirs(self.outside)

    # ---- paths
    def listing(self, n):
        return os.path.join(self.home, "DIRFILES", str(n), "GAME%04d.DBF" % n)

    @staticmethod
    def dfile(n):
        return "GAME%04d.DBF" % n

    def _dirpath(self, n):
        records = self.records(os.path.join(self.home, "AREAS", AREA + ".DBF"))
        return records[n - 1]["values"][1]

    # ---- programs
    def corvane(self, args, timeout=120):
        try:
            done = subprocess.run([self.program, "--home", self.home] + args, capture_output=True,
                                  env=self.env, timeout=timeout, cwd=self.outside, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failure("hang", "corvane %s did not end in %d s" % (" ".join(args), timeout))
        self.last = Run(done.returncode, (done.stdout + done.stderr).decode("cp437"))
        self.last.command = "corvane " + " ".join(args)
        return self.last

    def corvane_killed(self, args, delay):
        """Starts a run and kills it with SIGKILL after `delay` seconds."""
        process = subprocess.Popen([self.program, "--home", self.home] + args, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=self.env, cwd=self.outside,
                                   stdin=subprocess.DEVNULL)
        time.sleep(delay)
        killed = process.poll() is None
        if killed:
            process.send_signal(signal.SIGKILL)
        process.wait()
        return killed

    def board_append(self, table, fields, count=1):
        args = [self.board, "append", table, str(count)] + ["%s=%s" % kv for kv in fields]
        done = subprocess.run(args, capture_output=True, text=True, env=self.env)
        if done.returncode != 0:
            raise Failure("board", "the board could not append to %s: %s" % (table, done.stderr))

    def board_command(self, table, fields):
        return " ".join("'%s'" % a.replace("'", "'\\''") for a in
                        [self.board, "append", table, "1"] + ["%s=%s" % kv for kv in fields]) + " >/dev/null"

    def edit(self, n, keys):
        done = subprocess.run([self.seqtool, "edit", self.home, AREA, str(n)] + keys, capture_output=True,
                              env=self.env, cwd=self.outside, timeout=60, stdin=subprocess.DEVNULL)
        self.last = Run(done.returncode, (done.stdout + done.stderr).decode("cp437"))
        self.last.command = "seqtool edit " + " ".join(keys)
        return self.last

    # ---- reading back
    @staticmethod
    def oracle_text(path):
        out = io.StringIO()
        with redirect_stdout(out):
            oracle_dump.with_dbf(path)
        return out.getvalue()

    def engine_text(self, path):
        done = subprocess.run([self.seqtool, "dump", path], capture_output=True, env=self.env)
        if done.returncode != 0:
            return "ENGINE REFUSED: " + done.stderr.decode("cp437")
        return done.stdout.decode("cp437")

    def records(self, path, check_engine=False):
        """The records of a table as python3-dbf reads them; with
        `check_engine` the engine must read the same."""
        try:
            text = self.oracle_text(path)
        except Exception as error:   # noqa: BLE001 - any refusal of the oracle is the finding
            raise Failure("foxpro-table", "python3-dbf cannot read %s: %s" % (path, error))
        if check_engine:
            engine = self.engine_text(path)
            if engine != text:
                raise Failure("readers-agree", "engine and python3-dbf read %s differently:\n%s" %
                              (path, first_difference(engine, text)))
        lines = text.split("\n")
        fields = [f.split(":")[0] for f in lines[0].split("fields=")[1].split(",")]
        result = []
        for line in lines[1:]:
            if not line:
                continue
            parts = line[1:].split("|")
            if len(parts) > len(fields):      # a '|' inside a character field
                extra = len(parts) - len(fields)
                wide = max(range(len(fields)), key=lambda i: 1 if fields[i] == "DESCRIPTIO" else 0)
                parts = parts[:wide] + ["|".join(parts[wide:wide + extra + 1])] + parts[wide + extra + 1:]
            result.append({"deleted": line[0] == "*", "values": parts, "fields": fields})
        return result

    def listing_rows(self, n, check_engine=True):
        """Rows of a listing: (deleted, kind, name, text, size, date, count)."""
        rows = []
        for r in self.records(self.listing(n), check_engine):
            v = dict(zip(r["fields"], r["values"]))
            rows.append({"deleted": r["deleted"], "kind": int(v["ENTRYTYPE"] or 0), "name": v["DOSNAME"],
                         "text": v["DESCRIPTIO"], "size": v["SIZE"], "date": v["DATE"],
                         "count": int(v["DLCOUNT"] or 0)})
        return rows

    def queue(self, check_engine=True):
        """Live queue records (DFILE, DOSNAME) in order."""
        return [(r["values"][0], r["values"][1]) for r in self.records(os.path.join(self.home, QUEUE), check_engine)
                if not r["deleted"]]

    def disk(self, n):
        folder = self.folders[n]
        files = {}
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        files[name] = sha(f.read())
        return files

    def held_contents(self):
        """Fingerprints of the files the import held (CTL/HOLD/)."""
        folder = os.path.join(self.home, "CTL", "HOLD")
        found = []
        for top, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(top, name)
                if os.path.isfile(path) and not os.path.islink(path) and name != "HOLD.LOG":
                    with open(path, "rb") as f:
                        found.append(sha(f.read()))
        return found

    def home_bytes(self):
        """Every file under the home with a fingerprint of its bytes."""
        state = {}
        for root, dirs, files in os.walk(self.home):
            for name in dirs + files:
                path = os.path.join(root, name)
                rel = os.path.relpath(path, self.home)
                if os.path.islink(path):
                    state[rel] = "link:" + os.readlink(path)
                elif os.path.isdir(path):
                    state[rel] = "dir"
                else:
                    with open(path, "rb") as f:
                        state[rel] = sha(f.read())
        return state

    def find_bytes(self, needle):
        """The files under the home (but the temporary folder) holding these bytes."""
        found = []
        for root, _, files in os.walk(self.home):
            if os.path.relpath(root, self.home).startswith("TEMP"):
                continue
            for name in files:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
        return found

    def read_bytes(self, path):
        with open(path, "rb") as f:
            return f.read()

    def leftovers(self):
        """Working copies, sort files, unfinished copies and temporary
        folders that a completed run must not leave."""
        found = []
        for root, dirs, files in os.walk(self.home):
            rel_root = os.path.relpath(root, self.home)
            if rel_root.startswith("TRASH"):
                continue
            for name in files + dirs:
                upper = name.upper()
                if upper.endswith((".$$$", ".$$X", ".P$$", ".P$X", ".S$$", ".SRT")) or name.startswith((".corvane-", ".probe")):
                    found.append(os.path.join(rel_root, name))
                if rel_root == "TEMP" and name.startswith("corvane-"):
                    found.append(os.path.join(rel_root, name))
        journal = os.path.join(self.home, "JOURNAL")
        if os.path.isdir(journal):
            # A file of the journal is kept while a line of its index names it.
            index = os.path.join(journal, "INDEX")
            text = ""
            if os.path.exists(index):
                with open(index, "rb") as f:
                    text = f.read().decode("latin-1")
            for name in os.listdir(journal):
                # An image's companions (its queue records, .QUE) share its base name.
                if name != "INDEX" and os.path.splitext(name)[0] not in text:
                    found.append("JOURNAL/" + name)
        return found

    def verify(self):
        """--verify; the run before it stays the one a failure reports,
        unless --verify itself is the finding."""
        last = self.last
        run = self.corvane(["--verify"])
        if run.status == 0:
            self.last = last
        return run


def first_difference(a, b):
    la, lb = a.split("\n"), b.split("\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<none>"
        y = lb[i] if i < len(lb) else "<none>"
        if x != y:
            return "line %d:\n  engine: %r\n  dbf:    %r" % (i, x, y)
    return "(same lines)"
