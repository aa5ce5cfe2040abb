#!/usr/bin/python3
"""Writes the tags of the oracle tests with mutagen.

usage: mutagen_tag.py VARIANT MP3 JPEG PNG OUT

Every variant carries every key of the reader's key table, non-ASCII text,
a picture and an "iTunSMPB" comment; they differ in tag version and text
encoding (0 ISO-8859-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8).

The "smpb_..." variants vary the comments' encoding and language code, as
converters write them; "v24_tdrc" gives its year as a 2.4 time stamp (TDRC)
and has no TYER, as mutagen's mid3v2 writes it; "..._mime_jpg" label their
JPEG picture "image/jpg".
"""
import shutil
import sys

from mutagen.id3 import (APIC, COMM, ID3, TALB, TCOM, TCON, TCOP, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK, TYER)

SMPB = " 00000000 00000210 00000A1C 00000000000A1B2C 00000000 00000000 00000000 00000000"

# One text per key, chosen to exercise each encoding: ISO-8859-1 texts with
# accents, UTF-16 texts that fit a byte per character and ones that do not
# (CJK, Cyrillic, a character outside the BMP), multi-value UTF-8.
LATIN1 = {
    TIT2: "Caf\u00e9 No\u00ebl", TPE1: "Bj\u00f6rk Gu\u00f0mundsd\u00f3ttir", TALB: "\u00dcbergr\u00f6\u00dfe",
    TCOM: "M\u00fcller", TCON: "(17)Rock", TYER: "1999", TRCK: "3/12", TPOS: "1/2",
    TCOP: "\u00a9 2001 \u00c5ngstr\u00f6m", TPE2: "Sigur R\u00f3s",
}
WIDE = {
    TIT2: "\u65e5\u672c\u8a9e\u306e\u30bf\u30a4\u30c8\u30eb", TPE1: "\u03a9mega \U0001F600",
    TALB: "Caf\u00e9", TCOM: "\u0427\u0430\u0439\u043a\u043e\u0432\u0441\u043a\u0438\u0439", TCON: "Ambient",
    TYER: "2005", TRCK: "1", TPOS: "2", TCOP: "\u2117 Label \u20ac", TPE2: "\u00d1and\u00fa",
}
MULTI = dict(WIDE)
MULTI[TPE1] = ["Gr\u00fc\u00dfe \u2014 first", "second"]
MULTI[TIT2] = "\u00fcn\u00efc\u00f6d\u00e9 \u2713"

VARIANTS = {
    # name: (version, text encoding, texts, picture, picture description encoding, comment encoding)
    "v23_latin1": (3, 0, LATIN1, "jpeg", 0, 0),
    "v23_utf16": (3, 1, WIDE, "png", 1, 0),
    "v24_latin1": (4, 0, LATIN1, "png", 0, 0),
    "v24_utf16": (4, 1, WIDE, "jpeg", 1, 3),
    "v24_utf16be": (4, 2, WIDE, "png", 2, 0),
    "v24_utf8": (4, 3, MULTI, "jpeg", 3, 3),
}
LANGUAGES = {"eng": "eng", "zero": "\x00\x00\x00", "xxx": "XXX", "odd": "x\x01 "}  # mutagen takes ASCII only
COMMENT_LANGUAGE = {}  # "eng" where not given
for name, lang in LANGUAGES.items():
    for encoding in range(4):
        VARIANTS["smpb_v24_enc%d_%s" % (encoding, name)] = (4, 1, WIDE, "png", 1, encoding)
        COMMENT_LANGUAGE["smpb_v24_enc%d_%s" % (encoding, name)] = lang
    VARIANTS["smpb_v23_enc1_%s" % name] = (3, 1, WIDE, "png", 1, 1)  # 2.3 knows encodings 0 and 1
    COMMENT_LANGUAGE["smpb_v23_enc1_%s" % name] = lang
TDRC_TEXTS = dict(LATIN1)
del TDRC_TEXTS[TYER]
TDRC_TEXTS[TDRC] = "2004-05-06T10:20"
VARIANTS["v24_tdrc"] = (4, 1, TDRC_TEXTS, "jpeg", 1, 1)
VARIANTS["v23_mime_jpg"] = (3, 0, LATIN1, "jpg", 0, 0)
VARIANTS["v24_mime_jpg"] = (4, 3, WIDE, "jpg", 3, 3)


def main():
    variant, mp3, jpeg, png, out = sys.argv[1:6]
    version, encoding, texts, picture, pic_encoding, comm_encoding = VARIANTS[variant]
    shutil.copyfile(mp3, out)
    tags = ID3()
    for cls, text in texts.items():
        tags.add(cls(encoding=encoding, text=text if isinstance(text, list) else [text]))
    # A comment before the gapless one, so that the search has to go on.
    lang = COMMENT_LANGUAGE.get(variant, "eng")
    tags.add(COMM(encoding=comm_encoding, lang=lang, desc="", text=["Just a comment"]))
    tags.add(COMM(encoding=comm_encoding, lang=lang, desc="iTunSMPB", text=[SMPB]))
    path, mime = {"jpeg": (jpeg, "image/jpeg"), "jpg": (jpeg, "image/jpg"), "png": (png, "image/png")}[picture]
    with open(path, "rb") as f:
        data = f.read()
    tags.add(APIC(encoding=pic_encoding, mime=mime, type=3, desc="Fr\u00f6nt \u00e9", data=data))
    tags.save(out, v2_version=version)


main()
