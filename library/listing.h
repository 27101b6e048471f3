// The listing model: one listing table is a sequence of records in physical
// order; an entry is a head record (comment line or file entry) with the
// continuation records that directly follow it. These operations read the
// record kind, walk entries and write the two parts of a head record's
// DESCRIPTIO (first description line and owner).
#pragma once

#include <string>

#include "kelbase/calendar.h"
#include "library/layout.h"

class Database;

// The value of ENTRYTYPE (blank reads as 0) and its assignment.
int EntryKind(Database& listing);
void SetEntryKind(Database& listing, int kind);

// Text tests on ENTRYTYPE: kinds 1 and -1 are file entries; a blank field
// matches none of the kind tests.
bool IsFileEntry(Database& listing);
bool IsContinuation(Database& listing);
bool IsComment(Database& listing);
bool IsUnlisted(Database& listing);
bool IsInvisible(Database& listing);

// Moves to the head of the entry holding the current record; a continuation
// record at record 1 is its own head.
void GoToEntryHead(Database& listing);
// Moves to the first record after the current entry, or to the end.
void GoToNextEntry(Database& listing);

// Characters 1-45 and 47-76 of DESCRIPTIO, unstripped.
std::string FirstLine(Database& listing);
std::string Owner(Database& listing);
// Writes a description line, keeping characters 46-76.
void WriteFirstLine(Database& listing, const std::string& text);
// Writes the owner, keeping characters 1-46; longer owners are cut to 30.
void WriteOwner(Database& listing, const std::string& text);

// A date as DATE stores it: eight digits YYYYMMDD.
std::string DateDigits(const CalendarDate& date);
// The day a file was last written, in local time, as a listing's DATE
// holds it (YYYYMMDD); empty when the file cannot be read.
std::string LocalDateDigits(const std::string& hostPath);
