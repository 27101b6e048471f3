/*
 * Checks a table's structural index against the table's records, and reports what it finds instead
 * of throwing. CheckStructuralIndex opens the table read-only without its production index, then
 * opens the index file itself, takes a shared lock on its lock byte and reads the tag headers. One
 * Checker walks the tag-list tree and then each tag's tree level by level. It records every page
 * it visits in one shared set, so a page reached twice from any tree is a fault, and the free
 * list, walked last, can be compared against all pages in use. For each readable tag, the keys the
 * records should produce are rebuilt through CdxExpression and compared with the keys found in the
 * tree.
 */
#include "kelbase/cdxcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "kelbase/bytelock.h"
#include "kelbase/cdx.h"
#include "kelbase/cdxexpr.h"
#include "kelbase/cdxindex.h"
#include "kelbase/engine.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"

namespace {

// Beyond this many missing, or this many extra, keys for one tag, the rest appear only in a single
// summary fault with the totals.
constexpr std::size_t kMaxListed = 10;   // faults listed per kind and tag

// Upper-case hexadecimal with a 0x prefix: 512 gives 0x200. Used for page offsets in fault texts.
std::string Hex(std::uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

// A key as the report shows it: text as it is, other bytes in hex.
std::string Shown(const std::string& key, char type)
{
    // Character keys are shown quoted, without their trailing blank padding, so "AB   " shows as
    // "AB". Every other type is binary and is shown byte by byte as two hex digits.
    if (type == 'C') {
        std::string s = key;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return "\"" + s + "\"";
    }
    std::string hex;
    for (unsigned char c : key) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    return hex;
}

// The set of page offsets seen so far is shared by Tree, MarkUsed and FreeList across every tree
// walked. FreeList's overlap test therefore means something only after all trees have been walked.
class Checker {
public:
    Checker(CdxCheckReport& report, const CdxFile& file) : report_(report), file_(file) {}

    void Fault(const std::string& text) { report_.faults.push_back(text); }

    // Walks one tree level by level; returns its keys in order, or nothing
    // when its structure is too damaged to read.
    std::optional<std::vector<CdxEntry>> Tree(const std::string& tag, std::uint32_t root, int keyLength,
                                               unsigned char pad, int& depth, std::size_t& nodes)
    {
        std::vector<CdxEntry> keys;
        // The walk starts with the root alone. Each pass replaces the level with the children
        // found in it, in order, so the nodes of one level are visited left to right.
        std::vector<std::uint32_t> level {root};
        // The keys each node's parent says it ends with.
        std::map<std::uint32_t, CdxEntry> promised;
        depth = 0;
        nodes = 0;
        while (!level.empty()) {
            ++depth;
            if (depth > 32) {
                Fault("tag " + tag + ": the tree is deeper than any index (a loop)");
                return std::nullopt;
            }
            std::vector<CdxNode> decoded;
            for (std::uint32_t offset : level) {
                // The page set spans all trees. A node reached twice in this tree, or already
                // claimed by another tree or header page, ends the walk of this tree.
                if (!used_.insert(offset).second) {
                    Fault("tag " + tag + ": node " + Hex(offset) + " is used twice");
                    return std::nullopt;
                }
                // A node that cannot be read ends this tree's walk, and the TableError's message
                // becomes the fault.
                try {
                    decoded.push_back(file_.ReadNode(offset, keyLength, pad));
                } catch (const TableError& e) {
                    Fault("tag " + tag + ": " + e.Message());
                    return std::nullopt;
                }
            }
            nodes += decoded.size();
            // The first node decides whether this level is leaves. Nodes that disagree are
            // reported but are still handled as what they say they are.
            const bool leaves = decoded.front().IsLeaf();
            std::vector<std::uint32_t> next;
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                const CdxNode& node = decoded[i];
                const std::string where = "tag " + tag + ": node " + Hex(node.offset);
                if (node.IsLeaf() != leaves) Fault(where + " is a leaf among interior nodes or the reverse");
                if (node.IsRoot() != (depth == 1)) Fault(where + (depth == 1 ? " is the root but not marked so" : " is marked as a root"));
                // Sibling links must follow the order of the level. The first node has no left
                // neighbour and the last none on the right; for nodes A, B, C the middle one must
                // link A and C.
                const std::uint32_t left = i == 0 ? kCdxNone : decoded[i - 1].offset;
                const std::uint32_t right = i + 1 == decoded.size() ? kCdxNone : decoded[i + 1].offset;
                if (node.left != left) Fault(where + " has left neighbour " + Hex(node.left) + ", expected " + Hex(left));
                if (node.right != right) Fault(where + " has right neighbour " + Hex(node.right) + ", expected " + Hex(right));
                // An empty root is allowed, since a tag may hold no keys; an empty node below the
                // root is a fault.
                if (node.entries.empty() && depth > 1) Fault(where + " holds no keys");
                // The key a parent stores for a child must equal the child's last key. Nodes
                // without a promise, such as the root, or without keys are not tested.
                auto promise = promised.find(node.offset);
                if (promise != promised.end() && !node.entries.empty() &&
                    CompareEntries(promise->second, node.entries.back()) != 0) {
                    Fault(where + ": its parent's key is not its last key");
                }
                if (node.IsLeaf()) {
                    keys.insert(keys.end(), node.entries.begin(), node.entries.end());
                } else {
                    if (node.entries.empty()) Fault(where + " is an interior node without keys");
                    for (std::size_t k = 0; k < node.children.size(); ++k) {
                        // Entry k of an interior node is paired with child k: it is the key that
                        // child must end with.
                        promised[node.children[k]] = node.entries[k];
                        next.push_back(node.children[k]);
                    }
                }
            }
            // A leaf level ends the walk, even if interior nodes mixed into it added children to
            // next.
            if (leaves) break;
            level = std::move(next);
        }
        // Keys taken from the leaves left to right must rise strictly. Only the first pair out of
        // order is reported, with 1-based positions.
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (CompareEntries(keys[i - 1], keys[i]) >= 0) {
                Fault("tag " + tag + ": keys " + std::to_string(i) + " and " + std::to_string(i + 1) + " are out of order");
                break;
            }
        }
        // Keys are returned despite any faults above, as long as every node could be read.
        return keys;
    }

    // Follows the chain of free pages from the header's head; a head of 0 or kCdxNone means there
    // are no free pages.
    void FreeList(std::uint32_t head)
    {
        std::set<std::uint32_t> seen;
        for (std::uint32_t offset = head; offset != 0 && offset != kCdxNone;) {
            // A free page must start on a page boundary, lie past the header and fit wholly inside
            // the file. The sum is taken in 64 bits so an offset near the top of the 32-bit range
            // cannot wrap.
            if (offset % kCdxPageSize != 0 || offset < kCdxHeaderSize || offset + std::uint64_t {kCdxPageSize} > file_.Size()) {
                Fault("the free list points outside the file (" + Hex(offset) + ")");
                return;
            }
            if (!seen.insert(offset).second) {
                Fault("the free list loops at " + Hex(offset));
                return;
            }
            // This test relies on the tree walks having filled the shared set first.
            if (used_.count(offset) != 0) Fault("page " + Hex(offset) + " is both free and in use");
            unsigned char next[4];
            if (::pread(file_.Descriptor(), next, 4, offset) != 4) return;
            // The first four bytes of a free page hold the next one, little-endian: bytes 00 04 00
            // 00 give 0x400.
            offset = next[0] | (next[1] << 8) | (next[2] << 16) | (static_cast<std::uint32_t>(next[3]) << 24);
        }
        if (!seen.empty()) report_.lines.push_back(std::to_string(seen.size()) + " free page(s)");
    }

    void MarkUsed(std::uint32_t offset) { used_.insert(offset); }

private:
    CdxCheckReport& report_;
    const CdxFile& file_;
    std::set<std::uint32_t> used_;
};

}  // namespace

// Every failure becomes a fault line, usually followed by an early return; a report is returned in
// all cases.
CdxCheckReport CheckStructuralIndex(const std::string& tableFileName)
{
    CdxCheckReport report;
    TableEngine engine;
    engine.openProductionIndex = false;
    std::unique_ptr<Table> table;
    try {
        table = engine.OpenReadOnly(tableFileName);
    } catch (const ErrorMessage& e) {
        report.faults.push_back(e.Message());
        return report;
    }
    if (!table) {
        report.faults.push_back(tableFileName + " cannot be opened.");
        return report;
    }
    // The index path is derived from the table's host name. If HostPath fails, the derived path is
    // used as it is.
    const std::string path = StructuralIndex::PathFor(table->HostName());
    try {
        report.indexName = HostPath(path);
    } catch (const ErrorMessage&) {
        report.indexName = path;
    }
    if (!table->HasProductionIndex()) {
        report.lines.push_back(tableFileName + " has no structural index.");
        return report;
    }
    // Closer closes the descriptor on every return below.
    const int fd = ::open(report.indexName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report.faults.push_back("The index " + report.indexName + " is missing: " + std::strerror(errno));
        return report;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};

    // Readers share the index's lock byte; a writer holds it alone.
    struct flock lock {};
    // The lock covers one byte at kCdxLockOffset and is an open-file-description lock, so it
    // belongs to this descriptor.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kCdxLockOffset;
    lock.l_len = 1;
    bool locked = false;
    // F_OFD_SETLK does not wait. Up to three tries are made, with a clock tick's wait between them
    // and none after the last.
    for (int i = 0; i < 3 && !locked; ++i) {
        locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        if (!locked && i < 2) WaitForClockTick();
    }
    if (!locked) {
        report.faults.push_back(report.indexName + " is being changed by another program; check it later.");
        return report;
    }

    std::vector<CdxTagHeader> tags;
    std::unique_ptr<CdxFile> file;
    try {
        // If the header or the tag list cannot be read, nothing else can be checked.
        file = std::make_unique<CdxFile>(report.indexName, fd);
        tags = file->ReadTags();
    } catch (const TableError& e) {
        report.faults.push_back(e.Message());
        return report;
    }
    Checker checker(report, *file);
    {
        int depth = 0;
        std::size_t nodes = 0;
        const CdxTagHeader bag = file->ReadBag();
        // The first two pages are claimed before any tree is walked, so that no tree node or free
        // page may reuse them. The tag-list tree is walked only for its structural faults, with
        // blank padding.
        checker.MarkUsed(0);
        checker.MarkUsed(kCdxPageSize);
        (void)checker.Tree("(tag list)", bag.root, bag.keyLength, ' ', depth, nodes);
    }

    std::vector<unsigned char> record(static_cast<std::size_t>(table->RecordWidth()));
    for (const CdxTagHeader& tag : tags) {
        // Each tag's header occupies two pages at its offset, which are claimed the same way.
        checker.MarkUsed(tag.offset);
        checker.MarkUsed(tag.offset + kCdxPageSize);
        // A key or FOR expression that does not parse is a fault, but the tree is still walked,
        // with blank padding and type C.
        std::optional<CdxExpression> key, filter;
        try {
            key.emplace(tag.keyExpression, table->Fields());
            if (!tag.forExpression.empty()) filter.emplace(tag.forExpression, table->Fields());
        } catch (const TableError& e) {
            report.faults.push_back("tag " + tag.name + ": " + e.Message());
        }
        const unsigned char pad = key ? key->Pad() : ' ';
        const char type = key ? key->Type() : 'C';
        int depth = 0;
        std::size_t nodes = 0;
        const auto keys = checker.Tree(tag.name, tag.root, tag.keyLength, pad, depth, nodes);
        std::string line = "tag " + tag.name + " on " + tag.keyExpression;
        if (!tag.forExpression.empty()) line += " for " + tag.forExpression;
        if (tag.Unique()) line += " (unique)";
        if (tag.descending) line += " (descending)";
        if (keys) {
            line += ": " + std::to_string(keys->size()) + " key(s) in " + std::to_string(nodes) + " node(s), " +
                    std::to_string(depth) + " level(s)";
        }
        report.lines.push_back(line);
        // Comparing with the records needs both a readable tree and a parsed key expression.
        if (!keys || !key) continue;

        // What the records say the tag must hold.
        std::vector<CdxEntry> expected;
        // Records 1 to RecCount are read, deleted ones included unless the FOR expression itself
        // tests DELETED(). A failed Go stops the scan, so keys for later records then show as
        // extra.
        for (long n = 1; n <= table->RecCount(); ++n) {
            if (table->Go(n) != kTableOk) break;
            std::memcpy(record.data(), table->RecordBuffer(), record.size());
            if (filter && !filter->Test(record.data())) continue;
            expected.push_back({key->Key(record.data(), tag.keyLength), static_cast<std::uint32_t>(n)});
        }
        // stable_sort keeps records with equal keys in record order. For a unique tag, std::unique
        // then keeps the lowest record number for each key: records 3 and 7 both keyed "AB" leave
        // only record 3 expected.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; });
        if (tag.Unique()) {
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [](const CdxEntry& a, const CdxEntry& b) { return a.key == b.key; }),
                           expected.end());
        }
        // The tree's keys are sorted again so that set_difference holds even for a tree out of
        // order, which has already been reported.
        std::vector<CdxEntry> actual = *keys;
        std::sort(actual.begin(), actual.end(), [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; });
        std::vector<CdxEntry> missing, extra;
        auto less = [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; };
        // Missing means expected entries absent from the tree; extra means tree entries that no
        // record produces. A right key under a wrong record number appears in both lists.
        std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing), less);
        std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra), less);
        for (std::size_t i = 0; i < missing.size() && i < kMaxListed; ++i) {
            report.faults.push_back("tag " + tag.name + ": record " + std::to_string(missing[i].record) + " has no key " +
                                    Shown(missing[i].key, type));
        }
        for (std::size_t i = 0; i < extra.size() && i < kMaxListed; ++i) {
            report.faults.push_back("tag " + tag.name + ": key " + Shown(extra[i].key, type) + " for record " +
                                    std::to_string(extra[i].record) + " does not belong there");
        }
        if (missing.size() > kMaxListed || extra.size() > kMaxListed) {
            report.faults.push_back("tag " + tag.name + ": " + std::to_string(missing.size()) + " key(s) missing, " +
                                    std::to_string(extra.size()) + " key(s) too many in all");
        }
    }
    try {
        // The free list is checked last, after every tree has claimed its pages; the bag header is
        // read again for the head of the free list.
        checker.FreeList(file->ReadBag().freeList);
    } catch (const TableError& e) {
        report.faults.push_back(e.Message());
    }
    return report;
}
