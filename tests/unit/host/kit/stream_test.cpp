/*
 * Checks the kit's binary stream layer against byte layouts built from small helpers: chunk
 * headers, version stamps, strings, matrices and textures. Read tests wrap prepared bytes in a
 * ReadStream, call the kit, then check the result and often what can still be read, since a reader
 * must leave the stream at a known place. Write tests pass a callback to written() and compare the
 * bytes it collects with an expected sequence. The error code is shared state, so a test that
 * inspects it clears it just before the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "rk/rk.h"

using namespace testsupport;

namespace {

// A read stream over a copy of the bytes.
struct ReadStream {
    // The stream is opened on memory this object owns: mem points into bytes, so bytes must not be
    // resized or replaced while s is open. Empty input is described as a null start with length 0,
    // and the stream still has to open, as the empty row of the FindChunk table expects.
    explicit ReadStream(Bytes b) : bytes(std::move(b)) {
        mem.start = bytes.empty() ? nullptr : bytes.data();
        mem.length = static_cast<RkUInt32>(bytes.size());
        s = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &mem);
    }
    // A destructor's body runs before the members are destroyed, so the stream is closed while its
    // bytes still exist.
    ~ReadStream() { RkStreamClose(s, nullptr); }
    Bytes bytes;
    RkMemory mem{};
    RkStream* s = nullptr;
};

// Everything written to a memory stream by `write`.
template <typename F>
Bytes written(F write) {
    // Opened without an RkMemory, the stream collects its output in a block of its own, which the
    // close hands over through out.
    RkStream* s = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, nullptr);
    EXPECT_NE(s, nullptr);
    // A failed ASSERT inside the callback only returns from the callback, so the stream is still
    // closed and its block freed.
    write(s);
    RkMemory out{};
    EXPECT_TRUE(RkStreamClose(s, &out));
    // The block now belongs to the caller, so its bytes are copied before RkFree releases it.
    Bytes b(out.start, out.start + out.length);
    RkFree(out.start);
    return b;
}

// Stamp of a version and build, from the chunk layout.
uint32_t stamp(uint32_t version, uint32_t build) {
    // Example: version 0x37002 with build 0x65 gives 0x7000 << 14 = 0x1C000000, then 2 << 16 =
    // 0x20000, then 0x65, together 0x1C020065. The build keeps only its low 16 bits.
    return (((version - 0x30000) & 0x3FF00) << 14) | ((version & 0x3F) << 16) | (build & 0xFFFF);
}

RkInt32 lastError() {
    RkError e{};
    RkErrorGet(&e);
    return e.errorCode;
}

TEST(KitStream, StampEncodingBothWays) {
    EXPECT_EQ(rk::_rkStreamStampFromVersion(0x37002, 0x65), 0x1C020065u);
    struct {
        uint32_t stamp, version, build;
    } cases[] = {{0x1C020065, 0x37002, 0x65}, {0x310, 0x31000, 0}, {0x350, 0x35000, 0}, {stamp(0x36003, 7), 0x36003, 7}};
    for (auto& c : cases) {
        // The build starts at 99 so that a short stamp, which carries none, has to write 0 instead
        // of leaving the variable alone. The short stamps are the version shifted right by 8 bits:
        // 0x310 stands for 0x31000.
        uint32_t v = 0, b = 99;
        rk::_rkStreamVersionFromStamp(c.stamp, &v, &b);
        EXPECT_EQ(v, c.version) << std::hex << c.stamp;
        EXPECT_EQ(b, c.build) << std::hex << c.stamp;
    }
}

// One input and what a search for the wanted type must give. The loop picks the side by found:
// either length, version and payloadFirst are checked, or error is, and the fields of the other
// side are just 0.
struct FindCase {
    const char* name;
    Bytes bytes;
    uint32_t wanted;
    bool found;
    uint32_t length;        // when found
    uint32_t version;       // when found
    RkInt32 error;          // when not found
    uint32_t payloadFirst;  // first word of the payload, read after a find
};

TEST(KitStream, FindChunkEdgeCases) {
    // 12 header bytes and 4 of payload, 16 in all. In the last row a foreign chunk claims 100
    // bytes with only these 16 behind it, so skipping it runs off the end and the search fails
    // although the wanted chunk is there.
    const Bytes brush = chunk(0x1A2, le32(0xB0B0));
    // The version rows sit on both sides of the accepted range: 0x35000 and 0x37002 pass, 0x34F3F
    // and 0x37003 do not. A refused version gives rkERRVERSION, running out of bytes gives
    // rkERRREAD; the short header has 7 of its 12 bytes.
    const FindCase cases[] = {
        {"direct hit", brush, 0x1A2, true, 4, 0x37002, 0, 0xB0B0},
        {"foreign chunk of 8 bytes skipped", chunk(0x3, le32(1) + le32(2)) + brush, 0x1A2, true, 4, 0x37002, 0, 0xB0B0},
        {"several foreign chunks", chunk(0x1, {}) + chunk(0x2, text("x")) + brush, 0x1A2, true, 4, 0x37002, 0, 0xB0B0},
        {"oldest accepted 0x35000 (old stamp)", chunk(0x1A2, le32(7), 0x350), 0x1A2, true, 4, 0x35000, 0, 7},
        {"newest accepted 0x37002", chunk(0x1A2, le32(8), stamp(0x37002, 1)), 0x1A2, true, 4, 0x37002, 0, 8},
        {"0x37003 rejected", chunk(0x1A2, le32(8), stamp(0x37003, 1)), 0x1A2, false, 0, 0, rkERRVERSION, 0},
        {"0x34F3F rejected", chunk(0x1A2, le32(8), stamp(0x34F3F, 1)), 0x1A2, false, 0, 0, rkERRVERSION, 0},
        {"old stamp 0x310 = 0x31000 rejected", chunk(0x1A2, le32(8), 0x310), 0x1A2, false, 0, 0, rkERRVERSION, 0},
        {"old stamp 0x34F rejected", chunk(0x1A2, le32(8), 0x34F), 0x1A2, false, 0, 0, rkERRVERSION, 0},
        {"empty stream", {}, 0x1A2, false, 0, 0, rkERRREAD, 0},
        {"short header", Bytes{0xA2, 0x01, 0, 0, 4, 0, 0}, 0x1A2, false, 0, 0, rkERRREAD, 0},
        {"only foreign chunks", chunk(0x3, le32(1)), 0x1A2, false, 0, 0, rkERRREAD, 0},
        {"foreign length past the end", chunkHeader(0x3, 100) + brush, 0x1A2, false, 0, 0, rkERRREAD, 0},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadStream rs(c.bytes);
        ASSERT_NE(rs.s, nullptr);
        RkErrorClear();
        uint32_t length = 0, version = 0;
        EXPECT_EQ(RkStreamFindChunk(rs.s, c.wanted, &length, &version), c.found ? TRUE : FALSE);
        if (c.found) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(version, c.version);
            RkInt32 first = 0;
            // A find stops exactly at the payload, so the next read gives its first word.
            ASSERT_NE(RkStreamReadInt32(rs.s, &first, 4), nullptr);
            EXPECT_EQ(static_cast<uint32_t>(first), c.payloadFirst);
        } else {
            EXPECT_EQ(lastError(), c.error);
        }
    }
    // Null out-pointers are allowed.
    ReadStream rs(brush);
    EXPECT_TRUE(RkStreamFindChunk(rs.s, 0x1A2, nullptr, nullptr));
}

TEST(KitStream, ChunkHeaderInfo) {
    ReadStream rs(chunk(0x1B1, le32(1) + le32(2), stamp(0x36001, 0x42)) + Bytes{1, 2});
    RkChunkHeaderInfo info{};
    ASSERT_EQ(RkStreamReadChunkHeaderInfo(rs.s, &info), rs.s);
    EXPECT_EQ(info.type, 0x1B1u);
    EXPECT_EQ(info.length, 8u);
    EXPECT_EQ(info.version, 0x36001u);
    EXPECT_EQ(info.buildNum, 0x42u);
    // Reading a header leaves the payload unread; its 8 bytes have to be skipped to reach the next
    // header position.
    ASSERT_NE(RkStreamSkip(rs.s, 8), nullptr);
    RkErrorClear();
    EXPECT_EQ(RkStreamReadChunkHeaderInfo(rs.s, &info), nullptr);  // 2 bytes left
    EXPECT_EQ(lastError(), rkERRREAD);
}

// The text is compared only when ok is set, the error only when it is not. bufferSize counts the
// terminator: 128 leaves room for 127 characters, and 3 turns "abc" into "ab".
struct StringCase {
    const char* name;
    Bytes bytes;
    uint32_t bufferSize;
    bool ok;
    std::string expected;
    RkInt32 error;
};

TEST(KitStream, StringChunks) {
    const std::string long300(299, 'x');  // 299 characters + terminator = 300 bytes
    const StringCase cases[] = {
        {"8-bit", chunk(0x2, text("hello")), 128, true, "hello", 0},
        {"16-bit keeps low bytes", chunk(0x13, le16(0x41) + le16(0x142) + le16(0)), 128, true, "AB", 0},
        {"foreign chunk before", chunk(0x1, le32(5)) + chunk(0x2, text("name")), 128, true, "name", 0},
        {"300 bytes into 128", chunk(0x2, text(long300)), 128, true, std::string(127, 'x'), 0},
        {"16-bit cut", chunk(0x13, le16('a') + le16('b') + le16('c') + le16(0)), 3, true, "ab", 0},
        {"no terminator in the payload", chunk(0x2, text("abc", false)), 128, true, "abc", 0},
        {"empty", chunk(0x2, text("")), 128, true, "", 0},
        {"bad version", chunk(0x2, text("a"), 0x310), 128, false, "", rkERRVERSION},
        {"payload truncated", chunkHeader(0x2, 10) + text("abc"), 128, false, "", rkERRREAD},
        {"no string at all", chunk(0x1, le32(1)), 128, false, "", rkERRREAD},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The truncated row stays truncated with the marker added: it claims 10 bytes, and 4 of
        // text plus 4 of marker make 8.
        ReadStream rs(c.bytes + le32(0xFEEDu));  // a marker after the chunk
        // Eight spare '#' bytes lie beyond the size the reader is told. The first of them, at
        // index bufferSize, must survive, which exposes a terminator written one place too far.
        std::vector<RkChar> buffer(c.bufferSize + 8, '#');
        RkErrorClear();
        // No RkStreamFindChunk comes first: the reader looks for the string chunk itself, type 0x2
        // or 0x13, and passes over other types.
        RkChar* got = rk::_rkStringStreamRead(buffer.data(), rs.s, c.bufferSize);
        if (!c.ok) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(lastError(), c.error);
            continue;
        }
        ASSERT_EQ(got, buffer.data());
        EXPECT_EQ(std::string(got), c.expected);
        EXPECT_EQ(buffer[c.bufferSize], '#') << "wrote past the buffer";
        RkInt32 marker = 0;
        ASSERT_NE(RkStreamReadInt32(rs.s, &marker, 4), nullptr) << "the rest of the chunk must be skipped";
        EXPECT_EQ(marker, 0xFEED);
    }
    // Without a buffer the string gets its own block.
    ReadStream rs(chunk(0x2, text(long300)));
    // With a null buffer the size of 0 does not limit the text: all 299 characters come back.
    RkChar* own = rk::_rkStringStreamRead(nullptr, rs.s, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own), long300);
    RkFree(own);
    // A lying length never turns into a huge block or a write past one.
    ReadStream liar(chunkHeader(0x2, 0xFFFFFFFF) + text("abc"));
    RkErrorClear();
    EXPECT_EQ(rk::_rkStringStreamRead(nullptr, liar.s, 0), nullptr);
    EXPECT_EQ(lastError(), rkERRNOMEM);
    // The same claim with a caller's buffer must fail too, since only 4 bytes follow the header.
    ReadStream liar2(chunkHeader(0x13, 0xFFFFFFFF) + text("abc"));
    RkChar small[8];
    EXPECT_EQ(rk::_rkStringStreamRead(small, liar2.s, sizeof small), nullptr);
}

TEST(KitStream, WritersProduceTheLayout) {
    const Bytes got = written([](RkStream* s) {
        // The length is taken from the caller and goes into the header as passed, before any
        // payload exists.
        ASSERT_NE(rk::_rkStreamWriteVersionedChunkHeader(s, 0x1A2, 20, 0x37002, 0x65), nullptr);
        const RkInt32 ints[2] = {1, -2};
        const RkInt16 shorts[2] = {0x1234, -1};
        const RkReal reals[1] = {1.5f};
        ASSERT_NE(RkStreamWriteInt32(s, ints, 8), nullptr);
        ASSERT_NE(RkStreamWriteInt16(s, shorts, 4), nullptr);
        ASSERT_NE(RkStreamWriteReal(s, reals, 4), nullptr);
        ASSERT_NE(RkStreamWrite(s, "ab", 2), nullptr);
        ASSERT_NE(rk::_rkStringStreamWrite("tex", s), nullptr);
    });
    // Numbers are stored low byte first, negatives in two's complement: -2 becomes 0xFFFFFFFE and
    // the short -1 becomes 0xFFFF. RkStreamWrite adds no terminator, while the string writer wraps
    // its text in a 0x2 chunk.
    const Bytes expected = cat({chunkHeader(0x1A2, 20), le32(1), le32(0xFFFFFFFE), le16(0x1234), le16(0xFFFF), f32(1.5f),
                                text("ab", false), chunk(0x2, text("tex"))});
    EXPECT_EQ(got, expected);

    ReadStream rs(expected);
    RkChunkHeaderInfo info{};
    ASSERT_NE(RkStreamReadChunkHeaderInfo(rs.s, &info), nullptr);
    RkInt32 ints[2];
    RkInt16 shorts[2];
    RkReal real;
    ASSERT_NE(RkStreamReadInt32(rs.s, ints, 8), nullptr);
    ASSERT_NE(RkStreamReadInt16(rs.s, shorts, 4), nullptr);
    ASSERT_NE(RkStreamReadReal(rs.s, &real, 4), nullptr);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(shorts[0], 0x1234);
    EXPECT_EQ(shorts[1], -1);
    EXPECT_EQ(real, 1.5f);
    char two[3] = {};
    EXPECT_EQ(RkStreamRead(rs.s, two, 2), 2u);
    // Only the string chunk is left, far less than 100 bytes, so the skip fails. The read after it
    // fails as well: a failed skip does not leave those bytes readable.
    EXPECT_EQ(RkStreamSkip(rs.s, 100), nullptr);
    EXPECT_EQ(RkStreamReadInt32(rs.s, ints, 4), nullptr);
}

TEST(KitStream, MemoryStreamsReadShortAndGrowOnWrite) {
    ReadStream rs(Bytes{1, 2, 3});
    uint8_t buf[8];
    // A raw read reports how much it got, 3 of 8 and then 0, where the typed readers return null
    // when bytes run short.
    EXPECT_EQ(RkStreamRead(rs.s, buf, 8), 3u);
    EXPECT_EQ(RkStreamRead(rs.s, buf, 8), 0u);
    EXPECT_EQ(RkStreamWrite(rs.s, buf, 1), nullptr) << "read streams refuse writes";

    Bytes big(100000);
    // The pattern repeats every 256 bytes and 1000 is no multiple of that, so neighbouring pieces
    // differ and a lost or swapped one shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    const Bytes got = written([&](RkStream* s) {
        for (size_t i = 0; i < big.size(); i += 1000) ASSERT_NE(RkStreamWrite(s, big.data() + i, 1000), nullptr);
    });
    EXPECT_EQ(got, big);

    RkStream* nothing = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, nullptr);
    // Filled with junk on purpose: the close has to overwrite it even when nothing was written, or
    // RkFree below would be given address 1.
    RkMemory out{reinterpret_cast<RkUInt8*>(1), 5};
    EXPECT_TRUE(RkStreamClose(nothing, &out));
    EXPECT_EQ(out.length, 0u);
    RkFree(out.start);

    EXPECT_EQ(RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, nullptr), nullptr);
    EXPECT_EQ(RkStreamOpen(rkSTREAMMEMORY, rkNASTREAMACCESS, nullptr), nullptr);
}

TEST(KitStream, MatrixChunk) {
    // The identity matrix chunk, from the layout: 0xD { struct { right, up, at, pos, flags } }.
    const Bytes identityChunk = chunk(0xD, chunk(0x1, cat({f32(1), f32(0), f32(0), f32(0), f32(1), f32(0), f32(0), f32(0),
                                                          f32(1), f32(0), f32(0), f32(0), le32(3)})));
    // 12 bytes of outer header, 12 of inner header and 13 words of 4 bytes make 76. The size call
    // below answers 64 because it leaves out the outer header.
    ASSERT_EQ(identityChunk.size(), 76u);
    RkMatrix* id = RkMatrixCreate();
    EXPECT_EQ(RkMatrixStreamGetSize(id), 64u);
    EXPECT_EQ(written([&](RkStream* s) { ASSERT_EQ(RkMatrixStreamWrite(id, s), id); }), identityChunk);
    RkMatrixDestroy(id);

    {
        ReadStream rs(identityChunk);
        // The outer 0xD header is consumed here; the matrix reader starts at the inner struct
        // chunk, which is why the later blocks pass a bare 0x1 chunk.
        ASSERT_TRUE(RkStreamFindChunk(rs.s, 0xD, nullptr, nullptr));
        RkMatrix* m = RkMatrixStreamRead(rs.s, nullptr);  // creates one
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->flags, 3u) << "flag bits 0-1 kept, the rest dropped";
        EXPECT_TRUE(RkMatrixIsIdentity(m, 0));
        RkMatrixDestroy(m);
    }
    {
        // Type 1 (not orthonormal): values kept as they are.
        const Bytes record = cat({f32(2), f32(0), f32(0), f32(0), f32(3), f32(0), f32(0), f32(0), f32(4), f32(5), f32(6),
                                  f32(7), le32(0xFFF1)});
        ReadStream rs(chunk(0x1, record));
        RkMatrix m;
        ASSERT_EQ(RkMatrixStreamRead(rs.s, &m), &m);
        // 0xFFF1 & 3 = 1: the upper bits of the stored word do not reach the matrix.
        EXPECT_EQ(m.flags, 1u);
        EXPECT_EQ(m.right.x, 2.0f);
        EXPECT_EQ(m.up.y, 3.0f);
        EXPECT_EQ(m.at.z, 4.0f);
        EXPECT_EQ(m.pos.z, 7.0f);
    }
    {
        // Orthonormal flag on a scaled record: made orthonormal again.
        const Bytes record = cat({f32(2), f32(0), f32(0), f32(0), f32(2), f32(0), f32(0), f32(0), f32(2), f32(5), f32(6),
                                  f32(7), le32(3)});
        ReadStream rs(chunk(0x1, record));
        RkMatrix m;
        ASSERT_EQ(RkMatrixStreamRead(rs.s, &m), &m);
        // The axes shrink from length 2 to 1, while the position stays as stored.
        EXPECT_NEAR(m.right.x, 1.0f, 1e-6f);
        EXPECT_NEAR(m.at.z, 1.0f, 1e-6f);
        EXPECT_EQ(m.pos.x, 5.0f);
    }
    {
        // 40 bytes are less than the 52 a record needs.
        ReadStream rs(chunk(0x1, Bytes(40, 0)));  // record too short
        RkMatrix m;
        RkErrorClear();
        EXPECT_EQ(RkMatrixStreamRead(rs.s, &m), nullptr);
        EXPECT_EQ(lastError(), rkERRREAD);
    }
}

TEST(KitStream, TextureChunkWriterLayout) {
    RkTexture* t = RkTextureCreate(nullptr);
    RkTextureSetName(t, "tex");
    RkTextureSetFilterAddressing(t, 0x3102);
    const Bytes payload = cat({chunk(0x1, le32(0x3102)), chunk(0x2, text("tex")), chunk(0x2, text("")), chunk(0x3, {})});
    // As with the matrix, the size covers the payload without the outer 0x6 header.
    EXPECT_EQ(RkTextureStreamGetSize(t), payload.size());
    EXPECT_EQ(written([&](RkStream* s) { ASSERT_EQ(RkTextureStreamWrite(t, s), t); }), chunk(0x6, payload));
    RkTextureDestroy(t);
}

}  // namespace
