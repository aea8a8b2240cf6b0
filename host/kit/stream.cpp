// Rendering kit: binary streams, chunk headers, string and matrix chunks.
#include "rk/rkstream.h"

#include <cstring>

#include "rk/rkfs.h"

// When reading memory, data is the caller's block and capacity stays 0. When writing memory, data
// is a block grown by growTo, with length bytes in use out of capacity.
struct RkStream {
    RkStreamType type;
    RkStreamAccessType access;
    // memory
    RkUInt8* data;
    RkUInt32 length;
    RkUInt32 capacity;
    // file
    RkFile* file;
    // Set only for files opened by name; a file passed in by the caller stays open after
    // RkStreamClose.
    bool ownsFile;
    // Bytes read, skipped or written since the stream was opened, so a file handed over midway
    // still starts at 0.
    RkUInt32 position;
};

namespace {

void setError(RkInt32 code) {
    RkError e = {rkKITPLUGINID, code};
    RkErrorSet(&e);
}

// Doubles from 256 until the request fits, so many small writes cause few reallocations: a need of
// 300 gives 512. The stream's fields change only after the reallocation has succeeded.
bool growTo(RkStream* s, uint64_t needed) {
    if (needed <= s->capacity) return true;
    if (needed > UINT32_MAX) return false;
    // Kept in 64 bits because doubling 2^31 would wrap to 0 in 32 bits and the loop would never
    // end.
    uint64_t capacity = s->capacity ? s->capacity : 256;
    while (capacity < needed) capacity *= 2;
    // The last doubling can reach 2^32, one more than the field can hold; needed was checked
    // above, so the clamped size still suffices.
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    void* data = RkRealloc(s->data, (size_t)capacity, 0);
    if (!data) return false;
    s->data = static_cast<RkUInt8*>(data);
    s->capacity = (RkUInt32)capacity;
    return true;
}

// Building the value from single bytes gives the same result on any host byte order and needs no
// alignment.
inline RkUInt32 getLE32(const RkUInt8* p) {
    return (RkUInt32)p[0] | ((RkUInt32)p[1] << 8) | ((RkUInt32)p[2] << 16) | ((RkUInt32)p[3] << 24);
}

inline void putLE32(RkUInt8* p, RkUInt32 v) {
    p[0] = (RkUInt8)v;
    p[1] = (RkUInt8)(v >> 8);
    p[2] = (RkUInt8)(v >> 16);
    p[3] = (RkUInt8)(v >> 24);
}

bool versionAccepted(RkUInt32 version) {
    return version >= rkLIBRARYMINVERSION && version <= rkLIBRARYMAXVERSION;
}

// Reads 32-bit little-endian words (4-byte elements).
RkStream* readWords(RkStream* s, void* out, RkUInt32 numBytes) {
    if (!s || (!out && numBytes) || numBytes % 4 != 0) return nullptr;
    RkUInt8* bytes = static_cast<RkUInt8*>(out);
    if (RkStreamRead(s, bytes, numBytes) != numBytes) return nullptr;
    // Converts in place, each word decoded from its own four bytes and stored back in host order.
    // The memcpy avoids accessing the caller's buffer through the wrong type.
    for (RkUInt32 i = 0; i < numBytes; i += 4) {
        RkUInt32 v = getLE32(bytes + i);
        std::memcpy(bytes + i, &v, 4);
    }
    return s;
}

// The input is const, so words are converted in a local block: 600 bytes go out as 256, 256 and
// 88. If a later block fails, the earlier ones have already been written.
RkStream* writeWords(RkStream* s, const void* in, RkUInt32 numBytes) {
    if (!s || (!in && numBytes) || numBytes % 4 != 0) return nullptr;
    const RkUInt8* bytes = static_cast<const RkUInt8*>(in);
    RkUInt8 chunk[256];
    for (RkUInt32 done = 0; done < numBytes;) {
        RkUInt32 n = numBytes - done < sizeof chunk ? numBytes - done : (RkUInt32)sizeof chunk;
        for (RkUInt32 i = 0; i < n; i += 4) {
            RkUInt32 v;
            std::memcpy(&v, bytes + done + i, 4);
            putLE32(chunk + i, v);
        }
        if (!RkStreamWrite(s, chunk, n)) return nullptr;
        done += n;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- streams

RkStream* RkStreamOpen(RkStreamType type, RkStreamAccessType access, const void* data) {
    if (access != rkSTREAMREAD && access != rkSTREAMWRITE) return nullptr;
    // The zero fill matters: growTo and RkStreamClose rely on data, capacity, file and ownsFile
    // starting out empty.
    RkStream* s = static_cast<RkStream*>(RkCalloc(1, sizeof(RkStream), 0));
    if (!s) return nullptr;
    s->type = type;
    s->access = access;
    switch (type) {
    case rkSTREAMMEMORY:
        if (access == rkSTREAMREAD) {
            const RkMemory* mem = static_cast<const RkMemory*>(data);
            // A null start is accepted only with length 0, which gives a stream that is at its end
            // from the start. Each break in this switch leads to the RkFree below.
            if (!mem || (!mem->start && mem->length)) break;
            // The block is borrowed, not copied, so it must outlive the stream.
            s->data = mem->start;
            s->length = mem->length;
        }
        return s;
    case rkSTREAMFILENAME:
        if (!data) break;
        s->file = RkFopen(static_cast<const RkChar*>(data), access == rkSTREAMREAD ? "rb" : "wb");
        if (!s->file) break;
        s->ownsFile = true;
        return s;
    case rkSTREAMFILE:
        if (!data) break;
        s->file = static_cast<RkFile*>(const_cast<void*>(data));
        return s;
    default: break;
    }
    RkFree(s);
    return nullptr;
}

// Frees the stream even when closing the file fails, so s must not be used again whatever the
// result.
RkBool RkStreamClose(RkStream* s, void* data) {
    if (!s) return FALSE;
    RkBool ok = TRUE;
    if (s->type == rkSTREAMMEMORY && s->access == rkSTREAMWRITE) {
        RkMemory* out = static_cast<RkMemory*>(data);
        if (out) {
            // Ownership of the written block passes to the caller. If nothing was written, start
            // is null and length 0.
            out->start = s->data;
            out->length = s->length;
        } else {
            RkFree(s->data);
        }
    } else if (s->file && s->ownsFile) {
        ok = RkFclose(s->file) == 0 ? TRUE : FALSE;
    }
    RkFree(s);
    return ok;
}

// May return fewer bytes than asked for near the end; callers that need them all compare the
// count. Zero also stands for bad arguments or a stream opened for writing.
RkUInt32 RkStreamRead(RkStream* s, void* buffer, RkUInt32 length) {
    if (!s || !buffer || length == 0 || s->access != rkSTREAMREAD) return 0;
    RkUInt32 n = 0;
    if (s->type == rkSTREAMMEMORY) {
        // Cannot wrap, because position never passes length in a memory stream being read.
        RkUInt32 left = s->length - s->position;
        n = length < left ? length : left;
        if (n) std::memcpy(buffer, s->data + s->position, n);
    } else if (s->file) {
        n = (RkUInt32)RkFread(buffer, 1, length, s->file);
    }
    s->position += n;
    return n;
}

RkStream* RkStreamWrite(RkStream* s, const void* buffer, RkUInt32 length) {
    if (!s || s->access != rkSTREAMWRITE || (!buffer && length)) return nullptr;
    if (length == 0) return s;
    if (s->type == rkSTREAMMEMORY) {
        // Widened before the addition, so a total beyond 32 bits reaches growTo as it is and is
        // refused there.
        if (!growTo(s, (uint64_t)s->length + length)) return nullptr;
        std::memcpy(s->data + s->length, buffer, length);
        s->length += length;
    } else if (s->file) {
        if (RkFwrite(buffer, 1, length, s->file) != length) return nullptr;
    } else {
        return nullptr;
    }
    s->position += length;
    return s;
}

RkStream* RkStreamSkip(RkStream* s, RkUInt32 offset) {
    if (!s || s->access != rkSTREAMREAD) return nullptr;
    if (offset == 0) return s;
    if (s->type == rkSTREAMMEMORY) {
        // Comparing with the bytes left avoids the overflow that position + offset could have.
        // Skipping too far moves to the end and fails.
        if (offset > s->length - s->position) {
            s->position = s->length;
            return nullptr;
        }
        s->position += offset;
        return s;
    }
    // Files: read and drop, so a short file is noticed whatever the file system.
    RkUInt8 scratch[512];
    // A skip of 1200 reads 512, 512 and 176 bytes; RkStreamRead advances position along the way.
    while (offset > 0) {
        RkUInt32 n = offset < sizeof scratch ? offset : (RkUInt32)sizeof scratch;
        if (RkStreamRead(s, scratch, n) != n) return nullptr;
        offset -= n;
    }
    return s;
}

RkUInt32 RkStreamTell(RkStream* s) { return s ? s->position : 0; }

RkStream* RkStreamReadInt32(RkStream* s, RkInt32* ints, RkUInt32 numBytes) { return readWords(s, ints, numBytes); }

RkStream* RkStreamReadReal(RkStream* s, RkReal* reals, RkUInt32 numBytes) { return readWords(s, reals, numBytes); }

// The 16-bit counterpart of readWords: bytes 34 12 in the stream become 0x1234. numBytes counts
// bytes, not elements, and must be even.
RkStream* RkStreamReadInt16(RkStream* s, RkInt16* ints, RkUInt32 numBytes) {
    if (!s || (!ints && numBytes) || numBytes % 2 != 0) return nullptr;
    RkUInt8* bytes = reinterpret_cast<RkUInt8*>(ints);
    if (RkStreamRead(s, bytes, numBytes) != numBytes) return nullptr;
    for (RkUInt32 i = 0; i < numBytes; i += 2) {
        RkUInt16 v = (RkUInt16)(bytes[i] | (bytes[i + 1] << 8));
        std::memcpy(bytes + i, &v, 2);
    }
    return s;
}

RkStream* RkStreamWriteInt32(RkStream* s, const RkInt32* ints, RkUInt32 numBytes) { return writeWords(s, ints, numBytes); }

RkStream* RkStreamWriteReal(RkStream* s, const RkReal* reals, RkUInt32 numBytes) { return writeWords(s, reals, numBytes); }

RkStream* RkStreamWriteInt16(RkStream* s, const RkInt16* ints, RkUInt32 numBytes) {
    if (!s || (!ints && numBytes) || numBytes % 2 != 0) return nullptr;
    const RkUInt8* bytes = reinterpret_cast<const RkUInt8*>(ints);
    // Each element is its own two-byte write, so a failure can leave the earlier elements in the
    // stream.
    for (RkUInt32 i = 0; i < numBytes; i += 2) {
        RkUInt16 v;
        std::memcpy(&v, bytes + i, 2);
        RkUInt8 le[2] = {(RkUInt8)v, (RkUInt8)(v >> 8)};
        if (!RkStreamWrite(s, le, 2)) return nullptr;
    }
    return s;
}

// ---------------------------------------------------------------- chunks

RkUInt32 rk::_rkStreamStampFromVersion(RkUInt32 version, RkUInt32 buildNum) {
    // Packs version and build into one word. Version 0x36003 with build 0xFFFF: 0x6000 shifted by
    // 14 gives 0x18000000, the low 3 goes to 0x00030000, and the result is 0x1803FFFF. Bits 6 and
    // 7 of the version are not stored.
    return (((version - 0x30000) & 0x3FF00) << 14) | ((version & 0x3F) << 16) | (buildNum & 0xFFFF);
}

void rk::_rkStreamVersionFromStamp(RkUInt32 stamp, RkUInt32* version, RkUInt32* buildNum) {
    RkUInt32 v, b;
    // A stamp with any upper bit set is in the packed form: 0x1803FFFF gives back 0x36003 and
    // 0xFFFF. Otherwise it holds just the version shifted down by 8, so 0x310 means 0x31000 with
    // build 0.
    if (stamp & 0xFFFF0000) {
        v = (((stamp >> 14) & 0x3FF00) + 0x30000) | ((stamp >> 16) & 0x3F);
        b = stamp & 0xFFFF;
    } else {
        v = stamp << 8;
        b = 0;
    }
    if (version) *version = v;
    if (buildNum) *buildNum = b;
}

// A header is three little-endian words: type, payload length and stamp. Any output pointer may be
// null. Reaching the end of the stream is reported as a read error too.
RkBool rk::_rkStreamReadChunkHeader(RkStream* s, RkUInt32* type, RkUInt32* length, RkUInt32* version, RkUInt32* buildNum) {
    RkUInt8 header[rkCHUNKHEADERSIZE];
    if (!s || RkStreamRead(s, header, sizeof header) != sizeof header) {
        setError(rkERRREAD);
        return FALSE;
    }
    if (type) *type = getLE32(header);
    if (length) *length = getLE32(header + 4);
    rk::_rkStreamVersionFromStamp(getLE32(header + 8), version, buildNum);
    return TRUE;
}

// Fills a local copy first, so info keeps its old contents when the read fails.
RkStream* RkStreamReadChunkHeaderInfo(RkStream* s, RkChunkHeaderInfo* info) {
    if (!info) return nullptr;
    RkChunkHeaderInfo h = {};
    if (!rk::_rkStreamReadChunkHeader(s, &h.type, &h.length, &h.version, &h.buildNum)) return nullptr;
    *info = h;
    return s;
}

// Searches forward from the current header, stepping over whole payloads, so chunks nested inside
// a skipped one are not seen. On success the stream stands at the first payload byte. Without a
// match, the search ends when a header can no longer be read.
RkBool RkStreamFindChunk(RkStream* s, RkUInt32 type, RkUInt32* length, RkUInt32* version) {
    for (;;) {
        RkUInt32 t, len, ver;
        if (!rk::_rkStreamReadChunkHeader(s, &t, &len, &ver, nullptr)) return FALSE;
        if (t == type) {
            // A chunk of the right type with an unaccepted version ends the search; later chunks
            // are not tried.
            if (!versionAccepted(ver)) {
                setError(rkERRVERSION);
                return FALSE;
            }
            if (length) *length = len;
            if (version) *version = ver;
            return TRUE;
        }
        if (!RkStreamSkip(s, len)) {
            setError(rkERRREAD);
            return FALSE;
        }
    }
}

// length counts the payload alone, without this header, since readers skip that many bytes after
// the header.
RkStream* rk::_rkStreamWriteVersionedChunkHeader(RkStream* s, RkInt32 type, RkInt32 length, RkUInt32 version, RkUInt32 buildNum) {
    RkUInt8 header[rkCHUNKHEADERSIZE];
    putLE32(header, (RkUInt32)type);
    putLE32(header + 4, (RkUInt32)length);
    putLE32(header + 8, rk::_rkStreamStampFromVersion(version, buildNum));
    return RkStreamWrite(s, header, sizeof header);
}

RkStream* RkStreamWriteChunkHeader(RkStream* s, RkInt32 type, RkInt32 length) {
    return rk::_rkStreamWriteVersionedChunkHeader(s, type, length, rkLIBRARYVERSION, rkLIBRARYBUILD);
}

// ---------------------------------------------------------------- strings

namespace {
// Longest string given its own block (names and labels are far shorter).
constexpr RkUInt32 kMaxAllocatedString = 1u << 20;
}  // namespace

// Takes the next string chunk of either kind, skipping others. With a null buffer it allocates one
// that the caller must free; otherwise the text is cut to fit bufferSize, terminator included.
RkChar* rk::_rkStringStreamRead(RkChar* buffer, RkStream* s, RkUInt32 bufferSize) {
    // A size of 0 would make bufferSize - 1 wrap around below.
    if (!s || (buffer && bufferSize == 0)) return nullptr;
    RkUInt32 type, length, version;
    for (;;) {
        if (!rk::_rkStreamReadChunkHeader(s, &type, &length, &version, nullptr)) return nullptr;
        if (type == rkID_STRING || type == rkID_UNICODESTRING) break;
        if (!RkStreamSkip(s, length)) {
            setError(rkERRREAD);
            return nullptr;
        }
    }
    if (!versionAccepted(version)) {
        setError(rkERRVERSION);
        return nullptr;
    }
    const bool wide = type == rkID_UNICODESTRING;
    const RkUInt32 chars = wide ? length / 2 : length;
    bool allocated = false;
    if (!buffer) {
        // The length comes from the stream, so it is limited before it decides an allocation. The
        // payload is still skipped, leaving the stream at the next chunk.
        if (chars >= kMaxAllocatedString) {
            setError(rkERRNOMEM);
            RkStreamSkip(s, length);
            return nullptr;
        }
        // One extra byte, because the stored text need not end in a terminator.
        bufferSize = chars + 1;
        buffer = static_cast<RkChar*>(RkMalloc(bufferSize, 0));
        if (!buffer) {
            setError(rkERRNOMEM);
            RkStreamSkip(s, length);
            return nullptr;
        }
        allocated = true;
    }
    // Leaves room for the terminator: 10 characters into a buffer of 4 keep 3.
    const RkUInt32 keep = chars < bufferSize - 1 ? chars : bufferSize - 1;
    RkUInt32 consumed = 0;
    bool ok = true;
    if (!wide) {
        ok = RkStreamRead(s, buffer, keep) == keep;
        consumed = keep;
    } else {
        for (RkUInt32 i = 0; i < keep && ok; ++i) {
            RkUInt8 unit[2];
            ok = RkStreamRead(s, unit, 2) == 2;
            // Keeps the low byte of each 16-bit unit and drops the high one, so characters above
            // 0xFF are not preserved.
            buffer[i] = (RkChar)unit[0];
        }
        consumed = keep * 2;
    }
    // Moves to the end of the chunk after a cut string or an odd wide length: 7 bytes hold 3
    // characters, use 6 and leave 1 to skip.
    if (ok && consumed < length) ok = RkStreamSkip(s, length - consumed) != nullptr;
    if (!ok) {
        setError(rkERRREAD);
        // A buffer supplied by the caller is never freed here, though it may already be partly
        // overwritten.
        if (allocated) RkFree(buffer);
        return nullptr;
    }
    buffer[keep] = '\0';
    return buffer;
}

// A null string is written as an empty one and a non-null pointer is returned, so a null result
// always means failure.
const RkChar* rk::_rkStringStreamWrite(const RkChar* string, RkStream* s) {
    if (!string) string = "";
    RkUInt32 size = rk::_rkStringStreamGetSize(string);
    if (!RkStreamWriteChunkHeader(s, rkID_STRING, (RkInt32)size)) return nullptr;
    if (!RkStreamWrite(s, string, size)) return nullptr;
    return string;
}

// Counts the terminator, which is written too: "abc" gives 4. The chunk header is not included.
RkUInt32 rk::_rkStringStreamGetSize(const RkChar* string) { return (RkUInt32)std::strlen(string ? string : "") + 1; }

// ---------------------------------------------------------------- matrices

namespace {
// Twelve 4-byte reals, 48 bytes, followed by a 4-byte flags word.
constexpr RkUInt32 kMatrixRecordSize = 52;
}

// Expects the outer matrix header to have been read already. Otherwise the search for the struct
// chunk would skip the whole matrix chunk, struct included.
RkMatrix* RkMatrixStreamRead(RkStream* s, RkMatrix* matrix) {
    RkUInt32 length;
    if (!RkStreamFindChunk(s, rkID_STRUCT, &length, nullptr)) return nullptr;
    RkUInt8 record[kMatrixRecordSize];
    if (length < kMatrixRecordSize || RkStreamRead(s, record, kMatrixRecordSize) != kMatrixRecordSize) {
        setError(rkERRREAD);
        return nullptr;
    }
    // A longer record is accepted and its extra bytes dropped, so the stream ends up just past the
    // struct.
    if (length > kMatrixRecordSize && !RkStreamSkip(s, length - kMatrixRecordSize)) {
        setError(rkERRREAD);
        return nullptr;
    }
    // Done after the last read, so a failed read neither leaks a new matrix nor alters the
    // caller's.
    RkMatrix* m = matrix ? matrix : RkMatrixCreate();
    if (!m) return nullptr;
    RkReal values[12];
    for (int i = 0; i < 12; ++i) {
        RkUInt32 bits = getLE32(record + 4 * i);
        std::memcpy(&values[i], &bits, 4);
    }
    std::memset(m, 0, sizeof(RkMatrix));
    m->right = RkV3d{values[0], values[1], values[2]};
    m->up = RkV3d{values[3], values[4], values[5]};
    m->at = RkV3d{values[6], values[7], values[8]};
    m->pos = RkV3d{values[9], values[10], values[11]};
    m->flags = getLE32(record + 48) & rkMATRIXTYPEMASK;
    // Runs only if all the orthonormal bits are set, and makes the axes match what the flags
    // claim.
    if ((m->flags & rkMATRIXTYPEORTHONORMAL) == rkMATRIXTYPEORTHONORMAL) RkMatrixOrthoNormalize(m, m);
    return m;
}

const RkMatrix* RkMatrixStreamWrite(const RkMatrix* matrix, RkStream* s) {
    if (!matrix) return nullptr;
    if (!RkStreamWriteChunkHeader(s, rkID_MATRIX, (RkInt32)RkMatrixStreamGetSize(matrix))) return nullptr;
    if (!RkStreamWriteChunkHeader(s, rkID_STRUCT, (RkInt32)kMatrixRecordSize)) return nullptr;
    const RkV3d* rows[4] = {&matrix->right, &matrix->up, &matrix->at, &matrix->pos};
    RkUInt8 record[kMatrixRecordSize];
    // Row r, column c lands at byte 12r + 4c, so the y of the third row is at 28.
    // RkMatrixStreamRead relies on this order.
    for (int r = 0; r < 4; ++r) {
        const RkReal v[3] = {rows[r]->x, rows[r]->y, rows[r]->z};
        for (int c = 0; c < 3; ++c) {
            RkUInt32 bits;
            std::memcpy(&bits, &v[c], 4);
            putLE32(record + 12 * r + 4 * c, bits);
        }
    }
    putLE32(record + 48, matrix->flags & rkMATRIXTYPEMASK);  // the type bits only
    if (!RkStreamWrite(s, record, sizeof record)) return nullptr;
    return matrix;
}

// Covers the inner struct header and the record, but not the outer matrix header. The argument is
// unused, so null is fine.
RkUInt32 RkMatrixStreamGetSize(const RkMatrix*) { return rkCHUNKHEADERSIZE + kMatrixRecordSize; }
