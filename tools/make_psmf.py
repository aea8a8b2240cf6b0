#!/usr/bin/env python3
"""Writes PSMF movies: an MPEG program stream in 2048-byte packs behind a
2048-byte PSMF header. The pictures are H.264 without B-frames made by
ffmpeg (stream 0xE0); the sound is ATRAC3plus as the console's movies carry
it (tools/make_atrac3plus.py writes the frames), MP2 made by ffmpeg
(stream 0xC0) with --mp2, or AC-3 made by ffmpeg (private stream 0xBD,
substream 0x80, 48000 Hz) with --ac3.

    make_psmf.py OUT.pmf [--color red] [--seconds 2] [--frames N]
                 [--size 480x272] [--tone HZ] [--no-audio] [--mp2 | --ac3]
                 [--sound OUT.at3] [--sound-seconds S] [--rate-index N]
                 [--mp2-header KIND]
    make_psmf.py --fixtures DIR   the test set: red (with red.at3, its sound
                 as a file), red_short (3 frames), red_mp2 (MP2 sound),
                 red_ac3 (AC-3 sound),
                 silent (no audio), badmagic, truncated, oversized,
                 red_brief_sound (0.1 s of sound), and red's and red_mp2's
                 frame headers rewritten: red_48k (48000 Hz), red_norate (a
                 codec word that names no rate), red_mp2_24k (MPEG-2 at
                 24000 Hz), red_mp2_reserved (the reserved sampling index)

Header: "PSMF", version "0015", then the stream offset and the stream size
as big-endian 32-bit words at bytes 8 and 12; zero up to byte 2048.

ATRAC3plus sound: stereo frames of 744 bytes, each behind its 8-byte header
(0x0F 0xD0, the codec word, four zero bytes), back to back in the payloads
of private stream 1 packets (stream 0xBD). Each audio pack is a pack header
(14 bytes), one PES packet and, in the last pack, a padding packet (0xBE).
The PES payload starts with 4 bytes: the substream 0x00 (ATRAC3plus, first
sound stream), the number of frame headers that begin in this payload, and
the offset of the first of them from the end of these 4 bytes, plus 1, as a
big-endian 16-bit word (0 when none begins). A packet in which a frame
begins has a time stamp: the stamp of that frame, the first picture's stamp
plus n x 2048 x 90000 / 44100 (rounded) for frame n. After each video pack
come the audio packs whose first stamp is less than LEAD past the last
video stamp so far; --sound writes
the same frames as an ATRAC3plus RIFF/WAVE file, --sound-seconds makes the
sound shorter or longer than the pictures.

Rewritten frame headers: the frames, their sizes, the packs and the stamps
stay those of 44100 Hz; only a header field changes in every frame.
--rate-index N puts N in the sample-rate field (the top 3 bits) of each
ATRAC3plus codec word: 1 is 44100 Hz, 2 48000 Hz, 5 to 7 name no rate.
--mp2-header 24k clears the MPEG-1 bit of each MP2 frame header and sets
the sampling index to 1 (MPEG-2, 24000 Hz); --mp2-header reserved sets the
sampling index to 3, which is reserved. The MP2 frames are found by their
MPEG-1 Layer II headers: 144 x bit rate / sampling rate bytes, plus one
with the padding bit.
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_atrac3plus as at3  # noqa: E402

PACKET = 2048
PACK_HEADER = 14
SOUND_FRAME = at3.STEREO_BYTES
LEAD = 45000  # half a second of the 90 kHz clock
MP2_KBPS = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
MP2_RATES = [44100, 48000, 32000]
# Sound ffmpeg encodes: bit rate and sampling rate.
SOUND_CODECS = {"mp2": ("64k", 44100), "ac3": ("96k", 48000)}


def encode(color, seconds, frames, tone, audio, size):
    """ffmpeg's program stream: pictures of `size` ("WxH"), and MP2 sound
    when audio is "mp2", AC-3 sound when it is "ac3"; the duration in
    seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "m.vob")
        duration = frames * 1001 / 30000.0 if frames else seconds
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "color=%s:size=%s:rate=30000/1001:duration=%.4f" % (color, size, duration)]
        if audio in SOUND_CODECS:
            rate = SOUND_CODECS[audio][1]
            cmd += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=%d:duration=%.4f" % (tone, rate, duration)]
        cmd += ["-c:v", "libx264", "-bf", "0", "-g", "15", "-pix_fmt", "yuv420p",
                "-x264-params", "log-level=none"]
        if audio in SOUND_CODECS:
            cmd += ["-c:a", audio, "-ac", "2", "-b:a", SOUND_CODECS[audio][0]]
        else:
            cmd += ["-an"]
        cmd += ["-f", "vob", "-packetsize", str(PACKET), out]
        subprocess.run(cmd, check=True)
        with open(out, "rb") as f:
            data = bytearray(f.read())
    if len(data) % PACKET:
        sys.exit("ffmpeg wrote a partial pack")
    renumber_video(data)
    return bytes(data), duration


def program_stream(color, seconds, frames, tone, audio, size="480x272", sound_seconds=None):
    """The program stream, and the ATRAC3plus frames of its sound (empty
    without ATRAC3plus sound); the sound lasts as long as the pictures
    unless sound_seconds is given."""
    data, duration = encode(color, seconds, frames, tone, audio, size)
    if audio != "atrac3plus":
        return data, []
    length = duration if sound_seconds is None else sound_seconds
    sound = at3.frames(int(math.ceil(length * at3.RATE / at3.SAMPLES)), 2, SOUND_FRAME, at3.tone_index(tone))
    return mux_atrac(data, sound), sound


def read_pts(p):
    return (p[0] >> 1 & 7) << 30 | p[1] << 22 | (p[2] >> 1) << 15 | p[3] << 7 | p[4] >> 1


def write_pts(pts):
    return bytes([0x21 | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, 0x01 | (pts >> 14 & 0xFE), pts >> 7 & 0xFF,
                  0x01 | (pts << 1 & 0xFE)])


def video_stamps(data):
    """The stamp of the first video PES packet with one in each pack (None
    for packs without)."""
    stamps = []
    for pack in range(0, len(data), PACKET):
        pos, end, stamp = pack + 14 + (data[pack + 13] & 7), pack + PACKET, None
        while stamp is None and pos + 6 <= end and data[pos:pos + 3] == b"\x00\x00\x01":
            if data[pos + 3] == 0xE0 and data[pos + 7] & 0x80:
                stamp = read_pts(data[pos + 9:pos + 14])
            pos += 6 + struct.unpack(">H", data[pos + 4:pos + 6])[0]
        stamps.append(stamp)
    return stamps


def atrac_packs(sound, first_pts, scr):
    """(stamp of the pack's first frame, pack) for the frames' bytes."""
    es = at3.movie_frames(sound, 2, SOUND_FRAME)
    step = 8 + SOUND_FRAME
    starts = [n * step for n in range(len(sound))]
    packs, pos = [], 0
    while pos < len(es):
        room = PACKET - PACK_HEADER - 6 - 3 - 5 - 4
        size = min(room, len(es) - pos)
        if 0 < room - size < 6:
            size = room - 6  # leaves room for a padding packet
        begin = [n for n, at in enumerate(starts) if pos <= at < pos + size]
        stamp = first_pts + round(begin[0] * at3.SAMPLES * 90000 / at3.RATE) if begin else None
        header = bytes([0x81, 0x80, 5]) + write_pts(stamp) if begin else bytes([0x81, 0x00, 0])
        pointer = starts[begin[0]] - pos + 1 if begin else 0
        payload = bytes([0x00, len(begin)]) + struct.pack(">H", pointer) + es[pos:pos + size]
        pes = b"\x00\x00\x01\xbd" + struct.pack(">H", len(header) + len(payload)) + header + payload
        pack = scr + pes
        if len(pack) < PACKET:
            gap = PACKET - len(pack) - 6
            pack += b"\x00\x00\x01\xbe" + struct.pack(">H", gap) + b"\xff" * gap
        assert len(pack) == PACKET
        packs.append((stamp, pack))
        pos += size
    return packs


def mux_atrac(data, sound):
    """The video packs with the sound's packs put in before them."""
    stamps = video_stamps(data)
    first = next(s for s in stamps if s is not None)
    # Every pack header as the first video pack's: the reader goes by stamps.
    scr = bytes(data[:PACK_HEADER - 1]) + b"\xf8"
    audio = atrac_packs(sound, first, scr)
    out, last = bytearray(), first
    for n, stamp in enumerate(stamps):
        out += data[n * PACKET:(n + 1) * PACKET]
        last = stamp if stamp is not None else last
        while audio and (audio[0][0] is None or audio[0][0] < last + LEAD):
            out += audio.pop(0)[1]
    for _, pack in audio:
        out += pack
    return bytes(out)


def renumber_video(data):
    """Moves the video to stream 0xE0 (ffmpeg's vob muxer uses 0xE2)."""
    for pack in range(0, len(data), PACKET):
        if data[pack:pack + 4] != b"\x00\x00\x01\xba":
            sys.exit("pack without a pack header at %d" % pack)
        pos = pack + 14 + (data[pack + 13] & 7)
        end = pack + PACKET
        while pos + 6 <= end and data[pos:pos + 3] == b"\x00\x00\x01":
            if 0xE0 <= data[pos + 3] <= 0xEF:
                data[pos + 3] = 0xE0
            pos += 6 + struct.unpack(">H", data[pos + 4:pos + 6])[0]


def es_bytes(data, stream_id, substream=None):
    """The offsets in data of the bytes of one elementary stream, in order:
    the payloads of its PES packets (for private stream 1, those of one
    substream, after their 4 bytes)."""
    at = []
    for pack in range(0, len(data), PACKET):
        pos, end = pack + 14 + (data[pack + 13] & 7), pack + PACKET
        while pos + 6 <= end and data[pos:pos + 3] == b"\x00\x00\x01":
            stop = pos + 6 + struct.unpack(">H", data[pos + 4:pos + 6])[0]
            if data[pos + 3] == stream_id:
                payload = pos + 9 + data[pos + 8]
                if substream is None:
                    at.extend(range(payload, stop))
                elif data[payload] == substream:
                    at.extend(range(payload + 4, stop))
            pos = stop
    return at


def retag_atrac(stream, rate_index):
    """The stream with the sample-rate field of every ATRAC3plus frame
    header's codec word set to rate_index."""
    data = bytearray(stream)
    at = es_bytes(data, 0xBD, 0x00)
    for start in range(0, len(at), 8 + SOUND_FRAME):
        if bytes(data[at[start + n]] for n in range(2)) != at3.MOVIE_SYNC:
            sys.exit("no ATRAC3plus frame header at byte %d of the sound" % start)
        data[at[start + 2]] = data[at[start + 2]] & 0x1F | rate_index << 5
    return bytes(data)


def retag_mp2(stream, kind):
    """The stream with every MP2 frame header rewritten: "24k" (MPEG-2,
    24000 Hz) or "reserved" (sampling index 3)."""
    data = bytearray(stream)
    at = es_bytes(data, 0xC0)
    pos = 0
    while pos + 4 <= len(at):
        h = [data[at[pos + n]] for n in range(4)]
        if h[0] != 0xFF or h[1] & 0xFE != 0xFC or h[2] >> 4 in (0, 15) or h[2] >> 2 & 3 == 3:
            sys.exit("no MPEG-1 Layer II frame header at byte %d of the sound" % pos)
        size = 144000 * MP2_KBPS[h[2] >> 4] // MP2_RATES[h[2] >> 2 & 3] + (h[2] >> 1 & 1)
        if kind == "24k":
            data[at[pos + 1]] &= ~0x08 & 0xFF
            data[at[pos + 2]] = data[at[pos + 2]] & ~0x0C & 0xFF | 0x04
        else:
            data[at[pos + 2]] |= 0x0C
        pos += size
    return bytes(data)


def header(offset, size, magic=b"PSMF"):
    return (magic + b"0015" + struct.pack(">II", offset, size)).ljust(PACKET, b"\x00")


def psmf(stream):
    return header(PACKET, len(stream)) + stream


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    red, sound = program_stream("red", 2, 0, 440, "atrac3plus")
    write(os.path.join(folder, "red.pmf"), psmf(red))
    write(os.path.join(folder, "red.at3"), at3.riff(sound, 2, SOUND_FRAME))
    write(os.path.join(folder, "red_short.pmf"), psmf(program_stream("red", 0, 3, 440, "atrac3plus")[0]))
    red_mp2 = program_stream("red", 2, 0, 440, "mp2")[0]
    write(os.path.join(folder, "red_mp2.pmf"), psmf(red_mp2))
    write(os.path.join(folder, "red_ac3.pmf"), psmf(program_stream("red", 2, 0, 440, "ac3")[0]))
    brief = program_stream("red", 2, 0, 440, "atrac3plus", sound_seconds=0.1)[0]
    write(os.path.join(folder, "red_brief_sound.pmf"), psmf(brief))
    write(os.path.join(folder, "red_48k.pmf"), psmf(retag_atrac(red, 2)))
    write(os.path.join(folder, "red_norate.pmf"), psmf(retag_atrac(red, 5)))
    write(os.path.join(folder, "red_mp2_24k.pmf"), psmf(retag_mp2(red_mp2, "24k")))
    write(os.path.join(folder, "red_mp2_reserved.pmf"), psmf(retag_mp2(red_mp2, "reserved")))
    write(os.path.join(folder, "silent.pmf"), psmf(program_stream("blue", 1, 0, 0, None)[0]))
    write(os.path.join(folder, "badmagic.pmf"), header(PACKET, len(red), b"PSMX") + red)
    # Half the stream and half a packet: the header promises more.
    cut = (len(red) // PACKET // 2) * PACKET + PACKET // 2
    write(os.path.join(folder, "truncated.pmf"), psmf(red)[:PACKET + cut])
    # Whole packets, but the header's size is 64 packets past the file's end.
    write(os.path.join(folder, "oversized.pmf"), header(PACKET, len(red) + 64 * PACKET) + red)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out", nargs="?")
    p.add_argument("--fixtures")
    p.add_argument("--color", default="red")
    p.add_argument("--seconds", type=float, default=2)
    p.add_argument("--frames", type=int, default=0)
    p.add_argument("--size", default="480x272")
    p.add_argument("--tone", type=int, default=440)
    p.add_argument("--no-audio", action="store_true")
    p.add_argument("--mp2", action="store_true", help="MP2 sound instead of ATRAC3plus")
    p.add_argument("--ac3", action="store_true", help="AC-3 sound instead of ATRAC3plus")
    p.add_argument("--sound", help="also write the ATRAC3plus sound as a RIFF/WAVE file")
    p.add_argument("--sound-seconds", type=float, help="ATRAC3plus sound of this length")
    p.add_argument("--rate-index", type=int, choices=range(8), help="the rate field of every ATRAC3plus codec word")
    p.add_argument("--mp2-header", choices=["24k", "reserved"], help="every MP2 frame header rewritten")
    a = p.parse_args()
    if a.fixtures:
        fixtures(a.fixtures)
    elif a.out:
        if a.mp2 and a.ac3:
            p.error("--mp2 or --ac3, not both")
        audio = None if a.no_audio else "mp2" if a.mp2 else "ac3" if a.ac3 else "atrac3plus"
        if (a.rate_index is not None or a.sound_seconds is not None) and audio != "atrac3plus":
            p.error("--rate-index and --sound-seconds go with ATRAC3plus sound")
        if a.mp2_header and audio != "mp2":
            p.error("--mp2-header goes with --mp2")
        stream, sound = program_stream(a.color, a.seconds, a.frames, a.tone, audio, a.size, a.sound_seconds)
        if a.rate_index is not None:
            stream = retag_atrac(stream, a.rate_index)
        if a.mp2_header:
            stream = retag_mp2(stream, a.mp2_header)
        write(a.out, psmf(stream))
        if a.sound and sound:
            write(a.sound, at3.riff(sound, 2, SOUND_FRAME))
    else:
        p.error("an output file or --fixtures DIR")


if __name__ == "__main__":
    main()
