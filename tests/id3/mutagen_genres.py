#!/usr/bin/python3
"""Genre files for the readable-genre test, and mutagen's reading of each.

usage: mutagen_genres.py BASE_MP3 OUT_DIR

Writes OUT_DIR/v1_N.mp3 (BASE_MP3 with an ID3v1.1 record whose genre byte
is N, for every N from 0 to 255) and OUT_DIR/v2M_eE_I.mp3 (an ID3v2.M tag,
text encoding E, holding the I-th genre text of GENRES below, as mutagen
writes it). Prints one tab-separated line per file:
  FILE  converted  raw
the hex of the readable genre the reader must answer (with and without
text conversion), or "-" for none, by the rule of mutagen_oracle.py.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mutagen.id3 import ID3, TCON  # noqa: E402
from mutagen_oracle import genre_bytes  # noqa: E402

GENRES = [
    ["(13)"], ["13"], ["(13)Pop"], ["(20)(9)"], ["(RX)"], ["(CR)"], ["RX"], ["CR"], ["Rock"], ["(17)Rock"],
    ["(17)rock"], ["((Foo)"], ["((13)"], ["(255)"], ["255"], ["256"], ["300"], ["(999)"], ["0013"], ["(013)"],
    ["(13)(13)Pop"], ["(abc)"], ["(13"], ["(13)(RX)(CR)Remix"], ["Caf\u00e9"], ["(9)Caf\u00e9"],
    ["\u65e5\u672c\u306e"], ["13", "Pop"], ["Rock", "Pop"], ["(20)(9)", "Metal", "Jazz"], ["", "Rock"],
    ["Unknown", "(255)"], ["Synthpop", "(147)"], ["Rock", "Rock"], ["(0)", "(191)", "(192)"],
]


def v1_record(genre):
    def field(text, n):
        return text.encode("latin-1").ljust(n, b"\0")
    return b"TAG" + field("Title", 30) + field("Artist", 30) + field("Album", 30) + b"1999" + field("c", 28) + \
        b"\0\x05" + bytes([genre])


def hexed(value):
    return value.hex() if value else "-"


def expected(path, v1):
    tags = ID3(path) if v1 else ID3(path, translate=False, load_v1=False)
    frames = tags.getall("TCON")
    if not frames:
        return "-", "-"
    return hexed(genre_bytes(frames[0], True)), hexed(genre_bytes(frames[0], False))


def main():
    base, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(base, "rb") as f:
        audio = f.read()
    for genre in range(256):
        path = os.path.join(out, "v1_%d.mp3" % genre)
        with open(path, "wb") as f:
            f.write(audio + v1_record(genre))
        print("\t".join((path,) + expected(path, True)))
    for version, encodings in ((3, (0, 1)), (4, (0, 1, 2, 3))):
        for encoding in encodings:
            for i, texts in enumerate(GENRES):
                if encoding == 0 and any(ord(c) > 0xFF for t in texts for c in t):
                    continue
                if version == 3 and len(texts) > 1:
                    continue  # mutagen writes several 2.3 values as one, joined by "/"
                path = os.path.join(out, "v2%d_e%d_%d.mp3" % (version, encoding, i))
                shutil.copyfile(base, path)
                tags = ID3()
                tags.add(TCON(encoding=encoding, text=texts))
                tags.save(path, v2_version=version)
                print("\t".join((path,) + expected(path, False)))


main()
