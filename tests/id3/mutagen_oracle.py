#!/usr/bin/python3
"""What the reader must answer for a file, derived from mutagen's reading.

usage: mutagen_oracle.py FILE CONVERT [readable]

Prints one line per metadata ID:
  <id> -                absent
  <id> = <kind> <hex>   exactly these bytes (kind 12: the decimal number)
  <id> ~ <kind> <hex>   these bytes once trailing blanks are dropped (ID3v1
                        fields keep their padding blanks; mutagen strips them)
  <id> ?                mutagen cannot say
and first a line "version <major>" (1 for ID3v1, 0 for no tag), or only
"unreadable <error>" when mutagen cannot read the tag at all.

The rules that turn mutagen's values into ours:
- a text key is the first value of the first frame (values end at a NUL),
  absent when empty; ID3v2.2 has no copyright key;
- the year of an ID3v2.4 tag without TYER is the first four characters of
  TDRC's first value, when they are digits, else those of TDRL's;
- with CONVERT set every text comes out as UTF-8; without it ISO-8859-1
  text, and encoding-1 UTF-16 text whose characters are all U+00FF or
  below, comes out as ISO-8859-1 bytes (the latter only predicted for a
  single value, since a later value's byte order mark changes the verdict);
- the picture is the first APIC/PIC, by exact MIME name ("image/jpg"
  standing for "image/jpeg");
- "readable" (a reader created with CREATE_FLAG_READABLE_TAGS): the genre
  is mutagen's list of genres of the first TCON (every value, numbers and
  references as names), each name once, joined by " / "; an ID3v1 genre 255
  or track 0 is absent (mutagen drops both); the picture is the first front
  cover (type 3) when it is a known kind with bytes, else the first picture;
- the gapless pair comes from the first comment described "iTunSMPB",
  whatever its encoding and language code, read like
  sscanf(" %*x %x %x %*x"); with CONVERT set, an 8-bit (ISO-8859-1 or
  UTF-8) comment whose text starts with a NUL is passed over.
"""
import re
import sys

from mutagen.id3 import ID3, TCON, ID3NoHeaderError

TEXT_KEYS = [  # (metadata id, ID3v2.3 frame)
    (8, "TALB"), (3, "TPE1"), (12, "TCOM"), (2, "TCON"), (0, "TIT2"), (6, "TYER"),
    (23, "TRCK"), (33, "TPOS"), (4, "TCOP"), (40, "TPE2"),
]
KINDS = {"image/jpeg": 5, "image/jpg": 5, "image/png": 6, "image/bmp": 7, "image/gif": 8}
V22_FORMATS = {"PNG": "image/png", "JPG": "image/jpeg"}


def out(line):
    sys.stdout.write(line + "\n")


def text_bytes(frame, convert):
    value = frame.text[0] if frame.text else ""
    value = str(value).split("\x00")[0]
    if not value:
        return None
    if convert:
        return value.encode("utf-8")
    joined = "\x00".join(str(t) for t in frame.text)
    narrow = all(ord(c) <= 0xFF for c in joined)
    if frame.encoding == 0 or (frame.encoding == 1 and narrow):
        if frame.encoding == 1 and len(frame.text) > 1:
            return "?"
        return value.encode("latin-1")
    return value.encode("utf-8")


def stamp_year(tags, frame_id):
    frames = tags.getall(frame_id)
    if not frames or not frames[0].text:
        return None
    stamp = str(frames[0].text[0]).split("\x00")[0]
    if len(stamp) < 4 or not all(c in "0123456789" for c in stamp[:4]):
        return None
    return stamp[:4].encode("ascii")


def genre_bytes(frame, convert):
    """The readable genre: mutagen's genres, each once, joined by " / "."""
    names = []
    for value in frame.text:
        for name in TCON(encoding=frame.encoding, text=[str(value)]).genres:
            if name not in names:
                names.append(name)
    if not names:
        return None
    if convert:
        return " / ".join(names).encode("utf-8")
    out = []
    for name in names:  # each value decoded on its own: a name that fits a byte per character stays ISO-8859-1
        narrow = all(ord(c) <= 0xFF for c in name)
        out.append(name.encode("latin-1") if frame.encoding == 0 or (frame.encoding == 1 and narrow)
                   else name.encode("utf-8"))
    return b" / ".join(out)


def recording_year(tags):
    return stamp_year(tags, "TDRC") or stamp_year(tags, "TDRL")


def gapless(tags, convert):
    for frame in tags.getall("COMM"):
        if frame.desc != "iTunSMPB":
            continue
        if convert and frame.encoding in (0, 3) and frame.text and frame.text[0] == "":
            continue
        m = re.match(r"\s*(?:0[xX])?[0-9a-fA-F]+\s+(?:0[xX])?([0-9a-fA-F]+)\s+(?:0[xX])?([0-9a-fA-F]+)",
                     "\x00".join(frame.text).split("\x00")[0])
        if not m:
            return None
        return int(m.group(1), 16) & 0xFFFFFFFF, int(m.group(2), 16) & 0xFFFFFFFF
    return None


def main():
    path, convert = sys.argv[1], sys.argv[2] == "1"
    readable = len(sys.argv) > 3 and sys.argv[3] == "readable"
    try:
        try:
            tags = ID3(path, translate=False, load_v1=False)
            major = tags.version[1]
        except ID3NoHeaderError:
            try:
                tags = ID3(path, translate=False, v2_version=3)
                major = 1
            except ID3NoHeaderError:
                tags, major = None, 0
    except Exception as e:  # a tag mutagen cannot read (cut short, broken)
        out("unreadable %s" % type(e).__name__)
        return
    out("version %d" % major)
    if tags is None:
        for meta_id in (0, 2, 3, 4, 6, 8, 11, 12, 23, 31, 32, 33, 40):
            out("%d -" % meta_id)
        return

    for meta_id, frame_id in TEXT_KEYS:
        frames = tags.getall(frame_id)
        if major == 2 and frame_id == "TCOP":
            frames = []  # the v2.2 copyright frame has no key
        if major == 1:
            if meta_id in (23, 2) and not frames and not readable:
                out("%d ?" % meta_id)  # mutagen drops track 0 and genre 255
                continue
            mark = "~" if meta_id not in (23, 2) else "="
        else:
            mark = "="
        value = text_bytes(frames[0], convert) if frames else None
        if readable and frame_id == "TCON" and frames:
            value = genre_bytes(frames[0], convert)
        if frame_id == "TYER" and major == 4 and not frames:
            value = recording_year(tags)
        if value == "?":
            out("%d ?" % meta_id)
        elif value is None:
            out("%d -" % meta_id)
        else:
            out("%d %s 0 %s" % (meta_id, mark, value.hex()))

    def kind_of(picture):
        mime = V22_FORMATS.get(picture.mime, "") if major == 2 else picture.mime
        return KINDS.get(mime) if picture.data else None

    pictures = tags.getall("APIC") if major >= 2 else []
    covers = [p for p in pictures if p.type == 3] if readable else []
    chosen = covers[0] if covers and kind_of(covers[0]) else (pictures[0] if pictures else None)
    if chosen and kind_of(chosen):
        out("11 = %d %s" % (kind_of(chosen), chosen.data.hex()))
    else:
        out("11 -")

    pair = gapless(tags, convert) if major >= 2 else None
    if pair:
        out("31 = 12 %d" % pair[0])
        out("32 = 12 %d" % pair[1])
    else:
        out("31 -")
        out("32 -")


if __name__ == "__main__":
    main()
