/*
 * Reads and writes FoxPro compound index files: a 1024-byte header at offset 0 describes the tag
 * bag, a tree whose keys are tag names and whose record numbers are the offsets of each tag's own
 * 1024-byte header, and each tag header points to a tree of 512-byte nodes. Reading goes through
 * CdxFile, where ReadPage checks every offset against the size Refresh took, DecodeNode checks
 * each page's counts and bit widths, and Walk refuses loops and runaway depth. Writing runs the
 * other way: BuildIndexFile lays out each tag header followed by the tree BuildTree packs through
 * EncodeNode, builds the bag last, and WriteIndexFile puts the bytes in place through a temporary
 * file.
 */
#include "kelbase/cdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"

namespace {

// A leaf page holds 24 header bytes, then packed entry records growing upward and key suffixes
// growing down from the page end, both sharing the remaining 488 bytes.
constexpr std::size_t kLeafHead = 24;
constexpr std::size_t kLeafSpace = kCdxPageSize - kLeafHead;   // 488
// An interior page has a 12-byte header followed by fixed entries of key, big-endian record number
// and big-endian child offset.
constexpr std::size_t kInteriorHead = 12;
constexpr int kMaxDepth = 32;   // far deeper than any tree of 2^32 keys

// Header fields are little-endian; Get32Be and Put32Be serve only the record and child numbers of
// interior entries.
unsigned Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t Get32Be(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put32Be(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Sets the low `bits` bits; 32 and above is handled apart because shifting a 32-bit value by 32 is
// undefined.
std::uint32_t BitMask(unsigned bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t {1} << bits) - 1;
}

// Bits that hold any count from 0 to the key length.
unsigned CountBits(int keyLength)
{
    // Counts the significant bits of the length: 10 (binary 1010) gives 4, 240 gives 8.
    unsigned bits = 0;
    for (unsigned v = static_cast<unsigned>(keyLength); v != 0; v >>= 1) ++bits;
    return bits;
}

std::string Hex(std::uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

// Pad bytes at the end of a key.
std::size_t Trailing(const std::string& key, unsigned char pad)
{
    // A key made only of pad bytes counts wholly as trailing, so its suffix is empty.
    std::size_t n = 0;
    while (n < key.size() && static_cast<unsigned char>(key[key.size() - 1 - n]) == pad) ++n;
    return n;
}

// The compressed form of a leaf's entries: per entry its duplicate and
// trailing counts, and the widths the node's largest record number needs.
struct LeafLayout {
    // One packed entry record holds the record number in the low recordBits, then the duplicate
    // count, then the trailing count, in `bytes` little-endian bytes.
    unsigned recordBits = 0;
    unsigned countBits = 0;
    unsigned bytes = 3;
    std::vector<std::size_t> dup;
    std::vector<std::size_t> trail;
    std::size_t size = 0;   // bytes used of the 488

    // Starts at three bytes with two count fields of countBits each and the rest for the record:
    // key length 10 gives 4-bit counts and 16 record bits.
    LeafLayout(int keyLength) : countBits(CountBits(keyLength))
    {
        recordBits = 24 - 2 * countBits;
    }
    // Adds a byte at a time, each giving the record field eight more bits, until the record fits:
    // in that 16-bit layout record 70000 moves to 4 bytes and 24 record bits. Widths only grow, so
    // one large record widens every entry of the leaf.
    void Widen(std::uint32_t record)
    {
        while (record > BitMask(recordBits)) {
            ++bytes;
            recordBits += 8;
        }
    }
};

// Duplicate count of `key` after `previous`: FoxPro shares no byte that is
// padding in either key.
std::size_t Duplicates(const std::string& previous, std::size_t previousTrail, const std::string& key,
                       std::size_t trail)
{
    // Shared bytes stop before the longer trailing run: previous "AB  " (trail 2) and "ABC "
    // (trail 1) give limit 4 - 2 = 2 and a duplicate count of 2, leaving the suffix "C".
    const std::size_t limit = key.size() - std::max(trail, previousTrail);
    std::size_t n = 0;
    while (n < limit && previous[n] == key[n]) ++n;
    return n;
}

// Each entry is compressed against the one before it, so the entries must be in stored order and
// the first shares nothing; size is every entry's record bytes at the final width plus all
// suffixes.
LeafLayout Layout(const std::vector<CdxEntry>& entries, int keyLength, unsigned char pad)
{
    LeafLayout layout(keyLength);
    std::size_t suffixes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = entries[i].key;
        const std::size_t trail = Trailing(key, pad);
        const std::size_t dup = i == 0 ? 0 : Duplicates(entries[i - 1].key, layout.trail[i - 1], key, trail);
        layout.trail.push_back(trail);
        layout.dup.push_back(dup);
        suffixes += key.size() - dup - trail;
        layout.Widen(entries[i].record);
    }
    layout.size = entries.size() * layout.bytes + suffixes;
    return layout;
}

}  // namespace

int CompareEntries(const CdxEntry& a, const CdxEntry& b)
{
    // As unsigned bytes, whatever the signedness of char.
    const int c = std::memcmp(a.key.data(), b.key.data(), std::min(a.key.size(), b.key.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    // A key that is a prefix of the other sorts first; only equal keys fall through to the record
    // number, so duplicates keep record order.
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size() ? -1 : 1;
    return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
}

// Each interior entry takes the key plus 8 bytes of record and child: key length 10 gives 500 / 18
// = 27 entries, key length 240 gives 2.
int MaxInteriorEntries(int keyLength)
{
    return static_cast<int>((kCdxPageSize - kInteriorHead) / static_cast<std::size_t>(keyLength + 8));
}

CdxNode DecodeNode(const unsigned char* page, std::uint32_t offset, int keyLength, unsigned char pad,
                   const std::string& fileName)
{
    // Every fault throws, so the lambda never returns to the check that called it.
    auto fault = [&](const std::string& what) -> void {
        throw TableError(fileName + ": index node at " + Hex(offset) + " is damaged: " + what + ".");
    };
    CdxNode node;
    node.offset = offset;
    node.attributes = Get16(page);
    const unsigned count = Get16(page + 2);
    node.left = Get32(page + 4);
    node.right = Get32(page + 8);
    // Only the root and leaf bits may be set; any other attribute value means the page is not a
    // node.
    if (node.attributes > 3) fault("unknown node type " + std::to_string(node.attributes));
    const std::size_t length = static_cast<std::size_t>(keyLength);

    if (!node.IsLeaf()) {
        // The count is checked before the loop so that every entry read stays inside the 512
        // bytes.
        if (count > static_cast<unsigned>(MaxInteriorEntries(keyLength))) {
            fault(std::to_string(count) + " keys do not fit an interior node");
        }
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* e = page + kInteriorHead + i * (length + 8);
            node.entries.push_back({std::string(reinterpret_cast<const char*>(e), length), Get32Be(e + length)});
            node.children.push_back(Get32Be(e + length + 4));
        }
        return node;
    }

    // The leaf header stores both masks and bit widths; they must agree, the widths must fit the
    // record byte count, and at most 8 bytes keeps a record inside the 64-bit accumulator.
    const std::uint32_t recordMask = Get32(page + 14);
    const unsigned dupMask = page[18], trailMask = page[19];
    const unsigned recordBits = page[20], dupBits = page[21], trailBits = page[22], bytes = page[23];
    if (bytes < 1 || bytes > 8 || recordBits > 32 || dupBits > 8 || trailBits > 8 ||
        recordBits + dupBits + trailBits > 8 * bytes || recordMask != BitMask(recordBits) ||
        dupMask != BitMask(dupBits) || trailMask != BitMask(trailBits)) {
        fault("its bit widths are not valid");
    }
    // The packed entries must fit in the page before any of them is read.
    if (kLeafHead + static_cast<std::size_t>(count) * bytes > kCdxPageSize) {
        fault(std::to_string(count) + " keys do not fit a leaf");
    }
    std::size_t end = kCdxPageSize;   // suffixes are stored backwards from here
    std::string previous;
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        // Assembles one entry little-endian, then splits it into record, duplicate count and
        // trailing count in that bit order.
        for (unsigned b = 0; b < bytes; ++b) v |= static_cast<std::uint64_t>(page[kLeafHead + i * bytes + b]) << (8 * b);
        const std::uint32_t record = static_cast<std::uint32_t>(v & recordMask);
        const std::size_t dup = (v >> recordBits) & dupMask;
        const std::size_t trail = (v >> (recordBits + dupBits)) & trailMask;
        // A first key with shared bytes would have no previous key to share them with.
        if (dup + trail > length || (i == 0 && dup != 0)) fault("key " + std::to_string(i + 1) + " has bad lengths");
        const std::size_t suffix = length - dup - trail;
        // Each suffix is taken from below the previous one and may not reach down into the packed
        // entries; the end < suffix test keeps the subtraction from wrapping.
        if (end < suffix || end - suffix < kLeafHead + static_cast<std::size_t>(count) * bytes) {
            fault("key " + std::to_string(i + 1) + " runs into the entries");
        }
        end -= suffix;
        // The key is rebuilt as the first dup bytes of the previous key, the stored suffix, then
        // trail pad bytes, so it always has the full key length.
        std::string key = previous.substr(0, dup);
        key.append(reinterpret_cast<const char*>(page + end), suffix);
        key.append(trail, static_cast<char>(pad));
        node.entries.push_back({key, record});
        previous = std::move(key);
    }
    return node;
}

bool EncodeNode(const CdxNode& node, int keyLength, unsigned char pad, unsigned char* page)
{
    // Zeroing first leaves unused entry slots and free space as zeros and fills short interior
    // keys with NULs.
    std::memset(page, 0, kCdxPageSize);
    const std::size_t length = static_cast<std::size_t>(keyLength);
    Put16(page, node.attributes);
    Put16(page + 2, static_cast<unsigned>(node.entries.size()));
    Put32(page + 4, node.left);
    Put32(page + 8, node.right);
    if (!node.IsLeaf()) {
        // An interior node with too many entries is refused before any entry is written.
        if (node.entries.size() > static_cast<std::size_t>(MaxInteriorEntries(keyLength))) return false;
        for (std::size_t i = 0; i < node.entries.size(); ++i) {
            unsigned char* e = page + kInteriorHead + i * (length + 8);
            // A key longer than the key length is cut to it; a shorter one keeps the zero fill.
            std::memcpy(e, node.entries[i].key.data(), std::min(length, node.entries[i].key.size()));
            Put32Be(e + length, node.entries[i].record);
            // children needs one offset per entry, as the parents built by BuildTree have.
            Put32Be(e + length + 4, node.children[i]);
        }
        return true;
    }
    // The widths come from the entries themselves, so the same entries always encode to the same
    // page.
    const LeafLayout layout = Layout(node.entries, keyLength, pad);
    if (layout.size > kLeafSpace) return false;
    // Free bytes of the leaf area go at offset 12, which DecodeNode does not read back.
    Put16(page + 12, static_cast<unsigned>(kLeafSpace - layout.size));
    Put32(page + 14, BitMask(layout.recordBits));
    // Duplicate and trailing counts share one width, each able to hold any count up to the key
    // length.
    page[18] = static_cast<unsigned char>(BitMask(layout.countBits));
    page[19] = static_cast<unsigned char>(BitMask(layout.countBits));
    page[20] = static_cast<unsigned char>(layout.recordBits);
    page[21] = static_cast<unsigned char>(layout.countBits);
    page[22] = static_cast<unsigned char>(layout.countBits);
    page[23] = static_cast<unsigned char>(layout.bytes);
    std::size_t end = kCdxPageSize;
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
        const std::uint64_t v = node.entries[i].record |
                                (static_cast<std::uint64_t>(layout.dup[i]) << layout.recordBits) |
                                (static_cast<std::uint64_t>(layout.trail[i]) << (layout.recordBits + layout.countBits));
        for (unsigned b = 0; b < layout.bytes; ++b) {
            page[kLeafHead + i * layout.bytes + b] = static_cast<unsigned char>(v >> (8 * b));
        }
        const std::size_t suffix = length - layout.dup[i] - layout.trail[i];
        // Suffixes are written downward from the page end in entry order, the layout DecodeNode
        // walks.
        end -= suffix;
        std::memcpy(page + end, node.entries[i].key.data() + layout.dup[i], suffix);
    }
    return true;
}

void EncodeHeader(const CdxTagHeader& header, unsigned char* page)
{
    // The first 512 bytes hold the fixed fields and the second 512 an expression pool; zeroing
    // supplies the NUL after each text.
    std::memset(page, 0, kCdxHeaderSize);
    Put32(page, header.root);
    Put32(page + 4, header.freeList);
    Put16(page + 12, static_cast<unsigned>(header.keyLength));
    page[14] = static_cast<unsigned char>(header.options);
    page[15] = 1;
    Put16(page + 502, header.descending ? 1 : 0);
    // Key text sits at pool offset 0, its offset and length at 508 and 510; the FOR text follows
    // the key's NUL, its offset and length at 504 and 506. Each length counts its NUL, so an empty
    // text records 1, which ReadHeader reads back as empty.
    const std::size_t keySize = header.keyExpression.size() + 1;
    Put16(page + 504, static_cast<unsigned>(keySize));
    Put16(page + 506, static_cast<unsigned>(header.forExpression.size() + 1));
    Put16(page + 508, 0);
    Put16(page + 510, static_cast<unsigned>(keySize));
    std::memcpy(page + 512, header.keyExpression.data(), header.keyExpression.size());
    std::memcpy(page + 512 + keySize, header.forExpression.data(), header.forExpression.size());
}

// ---------------------------------------------------------------- reading

CdxFile::CdxFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) { Refresh(); }

void CdxFile::Refresh()
{
    struct stat st {};
    // A failed fstat throws like a damaged file rather than leaving a stale size.
    if (::fstat(fd_, &st) != 0) Fault(std::strerror(errno));
    size_ = static_cast<std::uint64_t>(st.st_size);
}

void CdxFile::Fault(const std::string& what) const
{
    throw TableError(name_ + ": the index is damaged: " + what + ".");
}

void CdxFile::ReadPage(std::uint32_t offset, unsigned char* buffer, std::size_t size) const
{
    // The end is summed in 64 bits so an offset near 4 GiB cannot wrap past the size check.
    if (offset % kCdxPageSize != 0 || offset == kCdxNone || offset + static_cast<std::uint64_t>(size) > size_) {
        Fault("a node offset (" + Hex(offset) + ") lies outside the file");
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
        // A read cut short by a signal is retried; a zero return means the file ended early and is
        // a fault.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fault("it cannot be read at " + Hex(offset));
        done += static_cast<std::size_t>(n);
    }
}

CdxTagHeader CdxFile::ReadHeader(std::uint32_t offset) const
{
    unsigned char page[kCdxHeaderSize];
    // The whole 1024-byte header is read, so the offset must leave that much of the file.
    ReadPage(offset, page, sizeof page);
    CdxTagHeader h;
    h.offset = offset;
    h.root = Get32(page);
    h.freeList = Get32(page + 4);
    h.keyLength = static_cast<int>(Get16(page + 12));
    h.options = page[14];
    h.descending = Get16(page + 502) != 0;
    // Key lengths outside 1 to 240 are refused here, before any node of the tag is decoded with
    // them.
    if (h.keyLength < 1 || h.keyLength > kCdxMaxKeyLength) {
        Fault("the header at " + Hex(offset) + " gives key length " + std::to_string(h.keyLength));
    }
    // Expressions are NUL-terminated texts in the 512-byte pool.
    auto text = [&](unsigned at, unsigned size) {
        // A length of 0 or 1 holds at most the NUL and gives an empty text without a bounds check.
        if (size <= 1) return std::string();
        if (at >= 512 || size > 512 - at) Fault("an expression of the header at " + Hex(offset) + " lies outside it");
        const char* p = reinterpret_cast<const char*>(page + 512 + at);
        // strnlen stops at the first NUL or at the stated length, whichever comes first.
        return std::string(p, strnlen(p, size));
    };
    h.keyExpression = text(Get16(page + 508), Get16(page + 510));
    h.forExpression = text(Get16(page + 504), Get16(page + 506));
    return h;
}

CdxNode CdxFile::ReadNode(std::uint32_t offset, int keyLength, unsigned char pad) const
{
    // Offsets below 1024 fall inside the bag header at offset 0 and are never a node.
    if (offset < kCdxHeaderSize) Fault("a node offset (" + Hex(offset) + ") points into the header");
    unsigned char page[kCdxPageSize];
    ReadPage(offset, page);
    return DecodeNode(page, offset, keyLength, pad, name_);
}

CdxTagHeader CdxFile::ReadBag() const { return ReadHeader(0); }

std::vector<CdxTagHeader> CdxFile::ReadTags() const
{
    // The bag is a tree like any tag's: its keys are blank-padded tag names, its record numbers
    // the offsets of tag headers.
    const CdxTagHeader bag = ReadBag();
    std::vector<CdxTagHeader> tags;
    std::unordered_set<std::uint32_t> seen;
    Walk(bag.root, bag.keyLength, ' ', [&](const CdxEntry& entry) {
        std::string name = entry.key;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        if (name.empty()) Fault("a tag has no name");
        // A header offset inside the bag header, or one claimed by two tags, throws.
        if (entry.record < kCdxHeaderSize || !seen.insert(entry.record).second) {
            Fault("tag " + name + " has a bad header offset (" + Hex(entry.record) + ")");
        }
        CdxTagHeader tag = ReadHeader(entry.record);
        tag.name = name;
        tags.push_back(std::move(tag));
    });
    return tags;
}

void CdxFile::Walk(std::uint32_t root, int keyLength, unsigned char pad,
                   const std::function<void(const CdxEntry&)>& visit) const
{
    // seen spans the whole walk, so a node reached again through a second parent faults just as a
    // true cycle does.
    std::unordered_set<std::uint32_t> seen;
    // An explicit stack keeps a damaged tree from exhausting the call stack; each offset carries
    // its own depth.
    std::vector<std::pair<std::uint32_t, int>> stack {{root, 0}};
    while (!stack.empty()) {
        const auto [offset, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxDepth) Fault("its tree is deeper than any index");
        if (!seen.insert(offset).second) Fault("node " + Hex(offset) + " is reached twice (a loop)");
        const CdxNode node = ReadNode(offset, keyLength, pad);
        if (node.IsLeaf()) {
            for (const CdxEntry& e : node.entries) visit(e);
            continue;
        }
        // An interior node with no children would end its branch without keys, so it is refused.
        if (node.children.empty()) Fault("interior node " + Hex(offset) + " has no keys");
        // Children are pushed last-first so the first child is popped next, giving key order; the
        // left and right sibling links are not followed.
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            stack.emplace_back(*child, depth + 1);
        }
    }
}

std::vector<CdxEntry> CdxFile::ReadKeys(const CdxTagHeader& tag, unsigned char pad) const
{
    std::vector<CdxEntry> keys;
    Walk(tag.root, tag.keyLength, pad, [&](const CdxEntry& e) { keys.push_back(e); });
    return keys;
}

// ---------------------------------------------------------------- writing

std::uint32_t BuildTree(const std::vector<CdxEntry>& entries, int keyLength, unsigned char pad,
                        std::uint32_t base, std::vector<unsigned char>& pages)
{
    // Leaves filled as far as they go.
    std::vector<CdxNode> level;
    {
        // Leaves are packed greedily: an entry joins the current leaf when the leaf, widened for
        // its record number, still fits 488 bytes, else it opens a new leaf.
        CdxNode leaf;
        leaf.attributes = 2;
        LeafLayout layout(keyLength);
        std::size_t suffixes = 0;
        std::size_t previousTrail = 0;
        for (const CdxEntry& e : entries) {
            const std::size_t trail = Trailing(e.key, pad);
            const std::size_t dup =
                leaf.entries.empty() ? 0 : Duplicates(leaf.entries.back().key, previousTrail, e.key, trail);
            LeafLayout wider = layout;
            wider.Widen(e.record);
            // The candidate size counts every entry at the widened byte count plus the new entry's
            // suffix.
            const std::size_t size = (leaf.entries.size() + 1) * wider.bytes + suffixes + e.key.size() - dup - trail;
            // A lone entry always stays, so a single key too large for a leaf reaches EncodeNode
            // and throws there.
            if (size > kLeafSpace && !leaf.entries.empty()) {
                level.push_back(std::move(leaf));
                leaf = CdxNode();
                leaf.attributes = 2;
                layout = LeafLayout(keyLength);
                layout.Widen(e.record);
                // The first entry of a new leaf shares no bytes, so its suffix is the key minus
                // only its trailing pad.
                suffixes = e.key.size() - trail;
            } else {
                layout = wider;
                suffixes += e.key.size() - dup - trail;
            }
            leaf.entries.push_back(e);
            previousTrail = trail;
        }
        // With no entries, the single empty leaf becomes the root.
        level.push_back(std::move(leaf));
    }
    std::uint32_t next = base;
    const int maxInterior = MaxInteriorEntries(keyLength);
    for (;;) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            // Each level takes consecutive pages from next: leaves first, then each parent level,
            // so the root is the last page written.
            level[i].offset = next + static_cast<std::uint32_t>(i) * kCdxPageSize;
        }
        for (std::size_t i = 0; i < level.size(); ++i) {
            level[i].left = i == 0 ? kCdxNone : level[i - 1].offset;
            level[i].right = i + 1 == level.size() ? kCdxNone : level[i + 1].offset;
            // A level of one node is the top, so that node gets the root bit.
            if (level.size() == 1) level[i].attributes |= 1;
        }
        next += static_cast<std::uint32_t>(level.size()) * kCdxPageSize;
        const std::size_t at = pages.size();
        pages.resize(at + level.size() * kCdxPageSize);
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (!EncodeNode(level[i], keyLength, pad, &pages[at + i * kCdxPageSize])) {
                throw TableError("An index key of " + std::to_string(keyLength) + " bytes does not fit a node.");
            }
        }
        if (level.size() == 1) return level[0].offset;
        std::vector<CdxNode> parents;
        for (std::size_t i = 0; i < level.size(); ++i) {
            // Children are grouped maxInterior to a parent, each represented by its last entry,
            // key and record both: 100 leaves with key length 10 give 4 parents (27, 27, 27, 19),
            // then one root.
            if (i % static_cast<std::size_t>(maxInterior) == 0) parents.emplace_back();
            parents.back().entries.push_back(level[i].entries.back());
            parents.back().children.push_back(level[i].offset);
        }
        level = std::move(parents);
    }
}

std::vector<unsigned char> BuildIndexFile(const std::vector<CdxTagImage>& tags)
{
    // The first 1024 bytes are kept for the bag header, written last once the bag's root is known.
    std::vector<unsigned char> file(kCdxHeaderSize, 0);
    std::vector<CdxEntry> bagEntries;
    for (const CdxTagImage& tag : tags) {
        // Each tag header goes at the current end of the file and its tree on the pages just after
        // it.
        const std::uint32_t headerAt = static_cast<std::uint32_t>(file.size());
        std::vector<unsigned char> pages;
        CdxTagHeader header;
        header.root = BuildTree(tag.entries, tag.keyLength, tag.pad, headerAt + kCdxHeaderSize, pages);
        header.keyLength = tag.keyLength;
        // 0x60 marks the tag compact and compound; the unique and FOR bits follow the tag.
        header.options = 0x60 | (tag.unique ? 0x01 : 0) | (tag.forExpression.empty() ? 0 : 0x08);
        header.descending = tag.descending;
        header.keyExpression = tag.keyExpression;
        header.forExpression = tag.forExpression;
        file.resize(file.size() + kCdxHeaderSize);
        EncodeHeader(header, &file[headerAt]);
        file.insert(file.end(), pages.begin(), pages.end());
        // Bag keys are tag names cut or blank-padded to 10 bytes, so names alike in their first 10
        // bytes get equal keys.
        std::string name = tag.name.substr(0, 10);
        name.resize(10, ' ');
        bagEntries.push_back({name, headerAt});
    }
    // Sorting by name, then offset, gives the bag entries the order BuildTree expects.
    std::sort(bagEntries.begin(), bagEntries.end(),
              [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; });
    std::vector<unsigned char> pages;
    CdxTagHeader bag;
    bag.root = BuildTree(bagEntries, 10, ' ', static_cast<std::uint32_t>(file.size()), pages);
    bag.keyLength = 10;
    // 0xE0 adds the structural bit to compact and compound.
    bag.options = 0xE0;
    file.insert(file.end(), pages.begin(), pages.end());
    EncodeHeader(bag, file.data());
    return file;
}

void WriteIndexFile(const std::string& hostPath, const std::vector<CdxTagImage>& tags)
{
    const std::vector<unsigned char> bytes = BuildIndexFile(tags);
    // A new file under a dot name (which no directory scan lists) in the
    // same folder, with the old index's permissions or the usual ones.
    struct stat old {};
    // An existing index lends its permission bits; otherwise they come from 0666 less the umask.
    const bool replacing = ::stat(hostPath.c_str(), &old) == 0;
    const std::size_t slash = hostPath.find_last_of('/');
    std::string temporary =
        (slash == std::string::npos ? std::string(".") : hostPath.substr(0, slash)) + "/.corvane-index-XXXXXX";
    // mkostemp replaces XXXXXX with a unique suffix and creates the file with owner-only
    // permissions; keeping it in the target's folder keeps it on the target's file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw TableError(hostPath + " cannot be written: " + std::strerror(errno));
    if (!replacing) {
        // umask can only be read by setting it, so it is set to 0 and put straight back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        old.st_mode = 0666 & ~mask;
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw TableError(hostPath + " cannot be written: " + std::strerror(error));
    };
    // The owner-only permissions mkostemp gave are replaced before any byte is written.
    if (::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 made no progress and is reported as a full disk.
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Errors of delayed writes can surface at close, so its result is checked before the file
    // replaces the index.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw TableError(hostPath + " cannot be written: " + std::strerror(error));
    }
    try {
        ReplaceFile(temporary, hostPath);
    } catch (const ErrorMessage& e) {
        ::unlink(temporary.c_str());
        // A failed replacement removes the temporary and rethrows the message as a TableError, the
        // only error type this function throws.
        throw TableError(e.Message());
    }
}
