#!/usr/bin/python3
"""The genre, track and picture that ffprobe reads from each file.

usage: ffprobe_tags.py FILE...

Prints one tab-separated line per file:
  FILE  genre  track  picture
each field the hex of the value's bytes (UTF-8 text, picture bytes), or "-"
when ffprobe has none, or only "FILE  refused" when ffprobe cannot read the
file. The picture is the attached picture ffmpeg labels "Cover (front)",
else its first attached picture, copied out by ffmpeg as it lies in the
tag.
"""
import concurrent.futures
import json
import subprocess
import sys


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                          "format_tags=genre,track:stream=index,codec_type:stream_disposition=attached_pic:"
                          "stream_tags=comment", path], capture_output=True)
    if run.returncode != 0:
        return None
    return json.loads(run.stdout.decode("utf-8", "replace"))


def picture(path, streams):
    pics = [s for s in streams if s.get("codec_type") == "video" and s.get("disposition", {}).get("attached_pic")]
    if not pics:
        return None
    front = [s for s in pics if s.get("tags", {}).get("comment") == "Cover (front)"]
    chosen = (front or pics)[0]
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:%d" % chosen["index"], "-c", "copy",
                          "-f", "data", "-"], capture_output=True)
    return run.stdout if run.returncode == 0 and run.stdout else None


def field(value):
    if value is None:
        return "-"
    return (value.encode("utf-8") if isinstance(value, str) else value).hex()


def line(path):
    info = probe(path)
    if info is None:
        return "%s\trefused" % path
    tags = info.get("format", {}).get("tags", {})
    return "\t".join([path, field(tags.get("genre")), field(tags.get("track")),
                      field(picture(path, info.get("streams", [])))])


def main():
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:  # the runs are processes of their own
        for text in pool.map(line, sys.argv[1:]):
            print(text)


main()
