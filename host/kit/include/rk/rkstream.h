// Rendering kit: binary streams and the chunk format.
//
// A chunk is a 12-byte header {type, length of the payload, library stamp}
// followed by its payload. All values are little-endian.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkmath.h"

enum RkStreamType {
    rkNASTREAM = 0,
    rkSTREAMFILE = 1,      // data: RkFile* already open (not closed by the stream)
    rkSTREAMFILENAME = 2,  // data: file name, through the file-system manager
    rkSTREAMMEMORY = 3,    // data: RkMemory*
};

enum RkStreamAccessType {
    rkNASTREAMACCESS = 0,
    rkSTREAMREAD = 1,
    rkSTREAMWRITE = 2,
};

// A memory block. Reading: the block to read (not copied, must outlive the stream).
// Writing: ignored on open; RkStreamClose hands back the written block here (free
// it with RkFree).
struct RkMemory {
    RkUInt8* start;
    RkUInt32 length;
};

enum RkChunkType : RkUInt32 {
    rkID_STRUCT = 0x1,
    rkID_STRING = 0x2,
    rkID_EXTENSION = 0x3,
    rkID_TEXTURE = 0x6,
    rkID_MATRIX = 0xD,
    rkID_UNICODESTRING = 0x13,
};

enum : RkUInt32 {
    rkCHUNKHEADERSIZE = 12,
    rkLIBRARYVERSION = 0x37002,
    rkLIBRARYBUILD = 0x65,
    rkLIBRARYMINVERSION = 0x35000,  // oldest chunk version read
    rkLIBRARYMAXVERSION = 0x37002,  // newest chunk version read
};

struct RkChunkHeaderInfo {
    RkUInt32 type;
    RkUInt32 length;
    RkUInt32 version;
    RkUInt32 buildNum;
    RkBool isComplex;
};

struct RkStream;

RkStream* RkStreamOpen(RkStreamType type, RkStreamAccessType access, const void* data);
// data: for a memory write stream, an RkMemory* receiving the block (may be null:
// the block is then freed). Always releases the stream.
RkBool RkStreamClose(RkStream* stream, void* data);
// Returns the number of bytes read (short at the end).
RkUInt32 RkStreamRead(RkStream* stream, void* buffer, RkUInt32 length);
RkStream* RkStreamWrite(RkStream* stream, const void* buffer, RkUInt32 length);
// Null when fewer than `offset` bytes remain.
RkStream* RkStreamSkip(RkStream* stream, RkUInt32 offset);
// Byte offset from the start of the stream.
RkUInt32 RkStreamTell(RkStream* stream);

// Arrays of little-endian values; numBytes is the size of the array in bytes.
// Null on a short read or write.
RkStream* RkStreamReadInt32(RkStream* stream, RkInt32* ints, RkUInt32 numBytes);
RkStream* RkStreamReadInt16(RkStream* stream, RkInt16* ints, RkUInt32 numBytes);
RkStream* RkStreamReadReal(RkStream* stream, RkReal* reals, RkUInt32 numBytes);
RkStream* RkStreamWriteInt32(RkStream* stream, const RkInt32* ints, RkUInt32 numBytes);
RkStream* RkStreamWriteInt16(RkStream* stream, const RkInt16* ints, RkUInt32 numBytes);
RkStream* RkStreamWriteReal(RkStream* stream, const RkReal* reals, RkUInt32 numBytes);

// ---------------------------------------------------------------- chunks
namespace rk {
// Stamp <-> version and build.
RkUInt32 _rkStreamStampFromVersion(RkUInt32 version, RkUInt32 buildNum);
void _rkStreamVersionFromStamp(RkUInt32 stamp, RkUInt32* version, RkUInt32* buildNum);

// Reads one header (error 0x8000001A when it cannot be read in full).
RkBool _rkStreamReadChunkHeader(RkStream* stream, RkUInt32* type, RkUInt32* length,
                                RkUInt32* version, RkUInt32* buildNum);
}  // namespace rk
RkStream* RkStreamReadChunkHeaderInfo(RkStream* stream, RkChunkHeaderInfo* info);
// Skips chunks of other types; for the wanted type accepts versions inside
// [0x35000, 0x37002] (else error 0x80000004) and leaves the stream at the payload.
// length and version may be null.
RkBool RkStreamFindChunk(RkStream* stream, RkUInt32 type, RkUInt32* length, RkUInt32* version);
namespace rk {
RkStream* _rkStreamWriteVersionedChunkHeader(RkStream* stream, RkInt32 type, RkInt32 length,
                                             RkUInt32 version, RkUInt32 buildNum);
}  // namespace rk
// Header with the kit's own version and build.
RkStream* RkStreamWriteChunkHeader(RkStream* stream, RkInt32 type, RkInt32 length);

// ---------------------------------------------------------------- strings
// Finds the next string chunk (0x2 bytes, 0x13 16-bit units keeping the low byte)
// and copies it into `buffer` of bufferSize bytes, always terminated; longer
// strings are cut. With a null buffer a block of the string's size is allocated
// (free with RkFree; error 0x80000013 when that fails). Null on failure.
namespace rk {
RkChar* _rkStringStreamRead(RkChar* buffer, RkStream* stream, RkUInt32 bufferSize);
// Writes a type-0x2 string chunk (characters and terminator).
const RkChar* _rkStringStreamWrite(const RkChar* string, RkStream* stream);
// Size of that chunk's payload.
RkUInt32 _rkStringStreamGetSize(const RkChar* string);
}  // namespace rk

// ---------------------------------------------------------------- matrices
// After the caller found the type-0xD chunk: reads its struct chunk (52 bytes).
// With a null matrix a new one is created. Keeps flag bits 0-1 only and
// orthonormalises when both are set.
RkMatrix* RkMatrixStreamRead(RkStream* stream, RkMatrix* matrix);
// Writes the whole type-0xD chunk.
const RkMatrix* RkMatrixStreamWrite(const RkMatrix* matrix, RkStream* stream);
// Payload length of the type-0xD chunk (its header excluded).
RkUInt32 RkMatrixStreamGetSize(const RkMatrix* matrix);
