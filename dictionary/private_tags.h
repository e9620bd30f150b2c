// dictionary/private_tags.h: private tags (PS3.5 7.8.1) and the tag
// dictionary's vendor rows, looked up by the private creator that reserves
// an element's block rather than by the tag alone.
//
//   if (zd::dict::IsPrivateDataTag(tag) && zd::dict::MayHaveVendorRow(tag)) {
//     const DICOMTAG* row = zd::dict::FindVendorRow(tag, creatorValue);  // null: unknown
//   }
//
// An odd group's (gggg,0010-00FF) are private creators; creator xx reserves
// the block (gggg,xx00-xxFF), so what (gggg,xxyy) means depends on the
// creator's value at the same level of the data set, not on xx, which any
// writer may choose.
//
// The vendor rows (tools/gen/input/private_tags.tsv, after the standard rows)
// come from tables older than that rule. From their data:
// - A row's creator is its name up to the first " - " ("SPI Release 1" of
//   "SPI Release 1 - Comments").
// - Rows at (gggg,1000-10FF) are written in the first block, as the old
//   tables did (PAPYRUS: (0041,1010) "Pointer Sequence"); they name element
//   yy = the low byte in whichever block their creator reserved.
// - Rows at a creator slot (gggg,00yy) are the old short form of the same
//   element (gggg,xxyy): every row of "SPI Release 1" and the "SIEMENS …"
//   creators lies there ((0009,0010) "SPI Release 1 - Comments" is the
//   element (0009,xx10) of creator "SPI Release 1"). A long-form row of the
//   same creator and element wins: PAPYRUS lists its elements in long form
//   and puts "Owner ID", its creator element itself, at its slot (0041,0010);
//   with (0041,1010) listed, that row never names a data element.
// - A creator element itself is "Private Creator", VR LO, whatever a row at
//   its slot says; the rows here are never looked up for one.
// - An odd-group row whose name has no " - " carries no creator: it is keyed
//   by its exact tag, as the application that inserted it meant.
// Creators match exactly, letter case included (as pydicom's private
// dictionary, which lists "SPI RELEASE 1" and "SPI Release 1" apart), after
// the value's padding is trimmed.
//
// Only the public ZDicomTag interface is used, so the tool compiles this file
// in as well. Lookups cost a few index lookups plus a walk over the rows that
// follow the first match (the vendor rows are the table's last).
#ifndef ZDICOM_DICTIONARY_PRIVATE_TAGS_H
#define ZDICOM_DICTIONARY_PRIVATE_TAGS_H

#include <zdicom/dictionary.h>

#include <cstdint>
#include <string_view>

namespace zd::dict {

// (gggg,0010-00FF) of an odd group.
constexpr bool IsPrivateCreatorTag(uint32_t tag) {
  const uint32_t element = tag & 0xFFFF;
  return (tag & 0x00010000u) != 0 && element >= 0x0010 && element <= 0x00FF;
}

// (gggg,xxyy) of an odd group with xx of a creator slot (0x10-0xFF).
constexpr bool IsPrivateDataTag(uint32_t tag) { return (tag & 0x00010000u) != 0 && (tag & 0xFFFF) >= 0x1000; }

// The creator element (gggg,00xx) that reserves a private data element's block.
constexpr uint32_t PrivateCreatorTag(uint32_t tag) { return (tag & 0xFFFF0000u) | ((tag >> 8) & 0xFF); }

// A creator value without its padding: spaces at both ends, NULs at the end.
std::string_view TrimCreator(std::string_view value);

// The creator a vendor row names; empty for a row that names none.
std::string_view VendorRowCreator(const DICOMTAG& row);

// False when no row could name the private data element `tag`, so that a
// caller can skip reading its creator.
bool MayHaveVendorRow(uint32_t tag);

// The row naming private data element `tag` of `creator` (trimmed or not);
// null when there is none, and for tags that are no private data elements.
const DICOMTAG* FindVendorRow(uint32_t tag, std::string_view creator);

}  // namespace zd::dict

#endif
