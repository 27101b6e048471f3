// The layout of a listing table: its record kinds, the columns inside
// DESCRIPTIO, and how a file size is stored.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Record kinds as stored in ENTRYTYPE (right-aligned in two characters).
inline constexpr int kEntryComment = 0;
inline constexpr int kEntryFile = 1;
inline constexpr int kEntryInvisible = -1;
inline constexpr int kEntryContinuation = 2;
inline constexpr int kEntryUnlisted = 4;

// Widths inside DESCRIPTIO: a description line, the separator, the owner;
// a comment line uses the whole field.
inline constexpr std::size_t kLineWidth = 45;
inline constexpr std::size_t kOwnerOffset = 46;   // 0-based start of the owner
inline constexpr std::size_t kOwnerWidth = 30;
inline constexpr std::size_t kCommentWidth = 76;

// Kilobytes as a listing stores them: rounded up, 0 for an empty file.
inline long KilobytesOf(std::int64_t bytes)
{
    if (bytes <= 0) return 0;
    return static_cast<long>((bytes + 1023) / 1024);
}

// The same, held to the four digits of SIZE.
inline long ListedKilobytes(std::int64_t bytes) { return std::min(KilobytesOf(bytes), 9999L); }
