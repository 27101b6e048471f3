// FoxPro compound index files (.CDX): the tag bag, the tag headers and the
// B-trees of 512-byte nodes, read with every offset and count checked, and
// written the way FoxPro lays them out (compact leaves, interior nodes that
// carry each child's last key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr std::uint32_t kCdxPageSize = 512;
inline constexpr std::uint32_t kCdxHeaderSize = 1024;
inline constexpr std::uint32_t kCdxNone = 0xFFFFFFFFu;
// The lock byte of an index, taken while it is changed.
inline constexpr long long kCdxLockOffset = 0x7FFFFFFELL;
// Longest key FoxPro allows.
inline constexpr int kCdxMaxKeyLength = 240;

// One key of a tag: the key bytes, padded to the tag's key length, and the
// record number it points to. Keys are ordered by their bytes (unsigned),
// equal keys by record number.
struct CdxEntry {
    std::string key;
    std::uint32_t record = 0;
};
int CompareEntries(const CdxEntry& a, const CdxEntry& b);

// A tag (or the tag bag) as its 1024-byte header describes it.
struct CdxTagHeader {
    std::string name;                // from the tag bag; empty for the bag
    std::uint32_t offset = 0;        // of the header in the file
    std::uint32_t root = 0;
    std::uint32_t freeList = 0;      // 0 or kCdxNone: none
    int keyLength = 0;
    unsigned options = 0;            // 0x01 unique, 0x08 FOR, 0x20 compact, 0x40 compound, 0x80 structural
    bool descending = false;
    std::string keyExpression;
    std::string forExpression;

    bool Unique() const { return (options & 0x01) != 0; }
};

// A node as decoded from its page.
struct CdxNode {
    std::uint32_t offset = 0;
    unsigned attributes = 0;         // 0x01 root, 0x02 leaf
    std::uint32_t left = kCdxNone;
    std::uint32_t right = kCdxNone;
    // Leaf: its keys. Interior: per child, the child's last key.
    std::vector<CdxEntry> entries;
    std::vector<std::uint32_t> children;   // interior only, one per entry

    bool IsLeaf() const { return (attributes & 0x02) != 0; }
    bool IsRoot() const { return (attributes & 0x01) != 0; }
};

// Entries an interior node holds at most.
int MaxInteriorEntries(int keyLength);

// Decodes a 512-byte node. Counts, bit widths and compressed lengths that do
// not fit the node throw TableError naming `fileName`. `pad` fills the
// trailing bytes that compression dropped (blank for character keys, 0 for
// others).
CdxNode DecodeNode(const unsigned char* page, std::uint32_t offset, int keyLength, unsigned char pad,
                   const std::string& fileName);

// Encodes a node into 512 bytes; false when a leaf's entries do not fit (an
// interior node must hold at most MaxInteriorEntries).
bool EncodeNode(const CdxNode& node, int keyLength, unsigned char pad, unsigned char* page);

// Encodes a header into 1024 bytes (the bag has empty expressions).
void EncodeHeader(const CdxTagHeader& header, unsigned char* page);

// An open .CDX file read through a descriptor it does not own. Every read is
// checked against the file's size; a fault throws TableError naming the file.
class CdxFile {
public:
    CdxFile(std::string name, int fd);

    const std::string& Name() const { return name_; }
    int Descriptor() const { return fd_; }
    std::uint64_t Size() const { return size_; }
    // Re-reads the size (after another program or we wrote the file).
    void Refresh();

    // Reads `size` bytes at a page-aligned offset inside the file.
    void ReadPage(std::uint32_t offset, unsigned char* buffer, std::size_t size = kCdxPageSize) const;
    CdxTagHeader ReadHeader(std::uint32_t offset) const;
    // Reads and checks one node of a tree with keys of this length.
    CdxNode ReadNode(std::uint32_t offset, int keyLength, unsigned char pad) const;

    // The bag's header and every tag named in it, in name order.
    CdxTagHeader ReadBag() const;
    std::vector<CdxTagHeader> ReadTags() const;

    // Calls `visit` for each key of the tree under `root` in order. A node
    // reached twice, a tree deeper than any real one or a bad node throws.
    void Walk(std::uint32_t root, int keyLength, unsigned char pad,
              const std::function<void(const CdxEntry&)>& visit) const;
    std::vector<CdxEntry> ReadKeys(const CdxTagHeader& tag, unsigned char pad) const;

    [[noreturn]] void Fault(const std::string& what) const;

private:
    std::string name_;
    int fd_;
    std::uint64_t size_ = 0;
};

// A tag to be written: its header fields and its keys in order.
struct CdxTagImage {
    std::string name;
    std::string keyExpression;
    std::string forExpression;
    int keyLength = 0;
    bool unique = false;
    bool descending = false;
    unsigned char pad = ' ';
    std::vector<CdxEntry> entries;   // sorted by CompareEntries
};

// The pages of a tree holding the sorted entries, laid out from `base`
// (page aligned) on: full leaves, then each interior level. Returns the root
// offset; `pages` receives the pages' bytes.
std::uint32_t BuildTree(const std::vector<CdxEntry>& entries, int keyLength, unsigned char pad,
                        std::uint32_t base, std::vector<unsigned char>& pages);

// The bytes of a whole structural .CDX holding the tags.
std::vector<unsigned char> BuildIndexFile(const std::vector<CdxTagImage>& tags);

// Writes BuildIndexFile's bytes to `hostPath` under a temporary name in the
// same folder and renames it into place, so the old or the new index is
// there at every moment. Throws TableError.
void WriteIndexFile(const std::string& hostPath, const std::vector<CdxTagImage>& tags);
