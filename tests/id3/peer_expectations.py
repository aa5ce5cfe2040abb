#!/usr/bin/python3
"""The tag values the peers assert for their own files, as checks on ours.

usage: peer_expectations.py EXPECTATIONS_JSON

Prints tab-separated lines:  file  check  metadata-id  value-hex  source
with these checks:
  text          our text equals the value (UTF-8)
  number        the integer our text starts with equals the value
  total         the integer after the "/" of our text equals the value
  genre         as text, unless ours is a numeric genre code ("17", "(17)...")
  v1text        as text once our trailing blanks are dropped; only when we
                read the file's ID3v1 record (a peer may report both tags)
  art_kind      the artwork kind equals the value (a META_KIND_ code)
  art_size      the artwork size equals the value
  art_prefix    the artwork starts with the value's bytes
  art_bytes     the artwork is exactly the value's bytes
  comm_text     the text after the description of the first comment
Only values the reader reports are turned into checks; the peers' own
interpretations (genre names for numbers, split track totals) are undone by
the check, not by changing the expected value.
"""
import json
import sys

KINDS = {"image/jpeg": 5, "image/png": 6, "image/bmp": 7, "image/gif": 8}
TINYTAG = {"title": 0, "artist": 3, "album": 8, "year": 6, "composer": 12, "albumartist": 40}
MP3AGIC = {"getTitle()": 0, "getArtist()": 3, "getAlbum()": 8, "getYear()": 6, "getTrack()": 23,
           "getComposer()": 12, "getCopyright()": 4}


def emit(file, check, meta_id, value, source):
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif isinstance(value, int):
        value = str(value).encode()
    elif isinstance(value, list):
        value = bytes(value)
    print("\t".join([file, check, str(meta_id), value.hex(), source]))


def main():
    files = json.load(open(sys.argv[1]))["files"]
    for name, record in sorted(files.items()):
        peer = record.get("peer", name.split("/")[0])
        for e in record.get("expectations", []):
            field, value, source = e["field"], e["value"], e.get("source", "")
            if peer == "tinytag":
                if field in TINYTAG and isinstance(value, str):
                    emit(name, "text", TINYTAG[field], value, source)
                elif field in ("track", "disc") and isinstance(value, int):
                    emit(name, "number", 23 if field == "track" else 33, value, source)
                elif field in ("track_total", "disc_total") and isinstance(value, int):
                    emit(name, "total", 23 if field == "track_total" else 33, value, source)
                elif field == "genre" and isinstance(value, str):
                    emit(name, "genre", 2, value, source)
                elif field == "images.front_cover" and value:
                    emit(name, "art_kind", 11, KINDS.get(value["mime_type"], 0), source)
                    emit(name, "art_size", 11, value["size"], source)
                    emit(name, "art_prefix", 11, bytes.fromhex(value["data_prefix_hex"]), source)
            elif peer == "mp3agic":
                words = field.split(" ")
                if len(words) != 2:
                    continue
                tag, getter = words[0], words[1].split(".", 1)[-1]
                if tag == "ID3v2" and getter in MP3AGIC and isinstance(value, str):
                    emit(name, "text", MP3AGIC[getter], value, source)
                elif tag == "ID3v1" and getter in MP3AGIC and isinstance(value, str):
                    emit(name, "v1text", MP3AGIC[getter], value, source)
                elif tag == "ID3v2" and getter == "getAlbumImage().length":
                    emit(name, "art_size", 11, value, source)
                elif tag == "ID3v2" and getter == "getAlbumImageMimeType()":
                    emit(name, "art_kind", 11, KINDS.get(value, 0), source)
            elif peer == "androidx-media":
                if field == "APIC":
                    emit(name, "art_kind", 11, KINDS.get(value["mimeType"], 0), source)
                    emit(name, "art_bytes", 11, value["pictureData"], source)
                elif field.startswith("COMM"):
                    emit(name, "comm_text", 0, value["text"], source)


main()
