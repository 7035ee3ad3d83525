// Checks the headers of an Ogg Vorbis stream before libvorbis decodes it.
// libvorbis accepts codebooks whose codeword lengths do not form a complete
// prefix code; their decode tables then fail to build on the first decode,
// and a later restart of the decoder (a seek) runs with codebooks left
// zeroed, dividing by their dimension 0 (SIGFPE). A stream refused here is
// never handed to the decoder.
//
// The setup header is walked in full with a bounded bit reader: the
// codebooks, time-domain placeholders, floors, residues, mappings and
// modes. Only what is malformed, or what would reach a zero divisor, is
// refused.
#pragma once

#include <cstdint>
#include <span>

#include "fs/file_read.h"

namespace tovrik {

enum class VorbisHeaderFault {
  kNone,
  kNoHeaders,      // no identification and setup header within the bound
  kBadPacket,      // packet type, "vorbis", channels or the framing bit
  kShort,          // the setup header ends inside a field
  kCodebook,       // sync pattern, length runs or lookup
  kCodeLengths,    // codeword lengths that do not fill the code tree
  kPlaceholder,    // a time-domain value other than 0
  kFloor,          // floor type
  kResidue,        // residue type
  kBookIndex,      // a codebook number past the last codebook
  kZeroDimension,  // a residue's classbook or cascade book has dimension 0
  kMapping,        // mapping type, channels, reserved bits, submaps
  kMode,           // window or transform type, mapping number
};

const char* VorbisHeaderFaultName(VorbisHeaderFault fault);

// Header bytes read from the file at most: the comment header sits in
// between and may be large.
inline constexpr uint32_t kMaxVorbisHeaderBytes = 16u << 20;

// The setup header packet (type 5) of a stream of the given channels.
VorbisHeaderFault CheckVorbisSetup(std::span<const uint8_t> packet, int channels);

// The first Vorbis stream of the link whose pages begin at offset: its
// identification header gives the channels, its setup header is checked.
// The reader is left at offset.
VorbisHeaderFault CheckVorbisHeadersAt(CFileRead& reader, uint64_t offset);

// Every link of a chained file, found by reading all its pages (vorbisfile
// unpacks each link's headers when it opens the file). The reader is left
// at 0.
VorbisHeaderFault CheckVorbisFile(CFileRead& reader);

}  // namespace tovrik
