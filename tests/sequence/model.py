"""The reference model of a library, written for clarity: what each
directory's listing must still hold, the files of its folder, the download
queue, and what an undo must give back. See README.md for the rules.
"""
import copy
from collections import Counter

from world import DIRECTORIES, Failure


def canon(name):
    """A file entry is known by its name without case and without the
    trailing dot that marks a name without extension."""
    return name.strip().upper().rstrip(".")


def disk_key(name):
    return canon(name)


class Fact:
    """What an entry holds that must not be lost."""

    def __init__(self, name, invisible, lines, owner, count):
        self.name = name
        self.invisible = invisible
        self.lines = tuple(lines)
        self.owner = owner
        self.count = count

    def __repr__(self):
        return "%s%s %r owner=%r count=%d" % (self.name, " (invisible)" if self.invisible else "",
                                             self.lines, self.owner, self.count)

    def described(self):
        return any(line for line in self.lines)


def facts_of(rows):
    """The entries of listing rows, keyed by canon(name); comment lines as a
    multiset."""
    facts, comments = {}, Counter()
    current = None
    for row in rows:
        if row["deleted"]:
            current = None
            continue
        kind, text = row["kind"], row["text"]
        if kind in (1, -1):
            current = Fact(row["name"], kind == -1, [text[:45].rstrip()], text[46:].strip(), row["count"])
            facts[canon(row["name"])] = current
        elif kind == 2 and current is not None:
            current.lines = current.lines + (text.rstrip(),)
        elif kind == 0:
            comments[text.rstrip()] += 1
            current = None
        else:
            current = None
    # Trailing blank description lines carry nothing.
    for fact in facts.values():
        lines = list(fact.lines)
        while len(lines) > 1 and not lines[-1]:
            lines.pop()
        fact.lines = tuple(lines)
    return facts, comments


class Model:
    def __init__(self):
        self.facts = {}        # n -> {key: Fact}
        self.comments = {}     # n -> Counter of comment lines
        self.disk = {}         # n -> {file name: content fingerprint}
        self.renamed = {}      # n -> {old key: new file name} renamed on disk, not yet followed
        self.hashed = {}       # n -> {key: content} of listed files a run of Corvane has read
        self.unmounted = {}    # n -> files moved away with the disk
        self.pending = Counter()   # (DFILE, DOSNAME) queued and not counted
        self.stack = {}        # n -> [change], newest last, for undo
        self.records = {}      # n -> the listing's records as read (text), to see a change
        self.bytes = {}        # n -> the listing's bytes
        self.noext_archiver = False   # the archiver table names one for names without extension
        self.unsaved = []      # (n, marker) of editor work a refused save left in a working copy

    @classmethod
    def from_library(cls, lib):
        m = cls()
        for n in DIRECTORIES:
            m.stack[n] = []
            m.renamed[n] = {}
            m.hashed[n] = {}
            m.unmounted[n] = None
        m.adopt(lib)
        return m

    def copy(self):
        return copy.deepcopy(self)

    def adopt(self, lib, dirs=DIRECTORIES):
        """Takes the real state as the model's, once it has been checked."""
        for n in dirs:
            rows = lib.listing_rows(n, check_engine=False)
            self.facts[n], self.comments[n] = facts_of(rows)
            self.disk[n] = lib.disk(n)
            self.bytes[n] = lib.read_bytes(lib.listing(n))
            self.records[n] = rows_text(rows)
            # A rename is followed once the entry carries the new name.
            for old, new in list(self.renamed[n].items()):
                if canon(new) in self.facts[n] or new not in self.disk[n]:
                    del self.renamed[n][old]
        self.pending = Counter(lib.queue(check_engine=False))

    def file_on_disk(self, n, key):
        return any(disk_key(f) == key for f in self.disk[n])

    def recognisable_rename(self, n, key):
        """The file an entry names was renamed on disk to a name no entry
        has, and its content is that of no other file of the folder."""
        new = self.renamed[n].get(key)
        if new is None or new not in self.disk[n] or canon(new) in self.facts[n]:
            return None
        content = self.disk[n][new]
        # Only a content Corvane has read under the old name can be known again.
        if self.hashed[n].get(key) != content:
            return None
        if sum(1 for f, c in self.disk[n].items() if c == content) != 1:
            return None
        return new

    def owed(self, dfile, fact, name=None):
        return fact.count + self.pending[(dfile, name if name is not None else fact.name)]


def rows_text(rows):
    return [(r["deleted"], r["kind"], r["name"], r["text"], r["size"], r["date"], r["count"]) for r in rows]


def compare_entries(n, dfile, expected, real_facts, real_pending, allow, what):
    """Every entry the model holds is in the real listing with its lines,
    owner and download count (counted or still queued), unless `allow`
    lets it go; `allow` is a dict of permissions:
      remove: keys that may be missing
      describe: an entry without description may get one
      follow: {old key: new name} entries that must be found under either
      add: new entries may appear
      exact: the real keys must be exactly the model's
      counts: check download counts (counted + queued)
    """
    for key, fact in expected.facts[n].items():
        real = real_facts.get(key)
        follow = allow.get("follow", {}).get(key)
        if real is None and follow is not None:
            real = real_facts.get(canon(follow))
        if real is None:
            if key in allow.get("remove", ()):
                continue
            raise Failure("entry-lost", "%s: directory %d lost the entry %r" % (what, n, fact))
        if real.lines != fact.lines and not (allow.get("describe") and not fact.described()) \
                and key not in allow.get("redescribe", ()):
            raise Failure("description-lost", "%s: directory %d entry %s: description %r became %r" %
                          (what, n, fact.name, fact.lines, real.lines))
        if fact.owner and real.owner != fact.owner:
            raise Failure("uploader-lost", "%s: directory %d entry %s: uploader %r became %r" %
                          (what, n, fact.name, fact.owner, real.owner))
        if allow.get("counts", True):
            want = fact.count + expected.pending[(dfile, real.name)]
            have = real.count + real_pending[(dfile, real.name)]
            if want != have:
                raise Failure("download-count", "%s: directory %d entry %s: %d downloads counted or queued, "
                              "the model has %d (counted %d, queued %d; listing %d, queue %d)" %
                              (what, n, real.name, have, want, fact.count, expected.pending[(dfile, real.name)],
                               real.count, real_pending[(dfile, real.name)]))
    extra = set(real_facts) - set(expected.facts[n]) - {canon(v) for v in allow.get("follow", {}).values()}
    if extra and not allow.get("add"):
        raise Failure("entry-appeared", "%s: directory %d has entries the model does not: %s" %
                      (what, n, ", ".join(sorted(real_facts[k].name for k in extra))))
