#!/usr/bin/env python3
"""Writes the sample Mastodon instance as files under a web root.

The files are what a loopback HTTPS server hands out for the instance's REST
paths: the instance description, a home timeline (with a boost, a link card
and pictures) and notifications (a mention, a favourite, a boost and a follow
without status), plus the avatars and previews the statuses point to. The
demo, the phone check and the test of the daemon as a process serve this one
(`write`); the benchmarks serve its full-page form (`full_pages`).

    demo_instance.py --root DIR --base https://127.0.0.1:PORT [--full-pages]
"""
import argparse
import json
import os
import random
import struct
import zlib


def png(width, height, rgb):
    """A plain PNG of one colour with a lighter disc in the middle."""
    r, g, b = rgb
    rows = []
    cx, cy, radius = width / 2, height / 2, min(width, height) / 3
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            inside = (x - cx) ** 2 + (y - cy) ** 2 < radius ** 2
            row += bytes([min(255, r + 90), min(255, g + 90), min(255, b + 90)]) if inside \
                else bytes([r, g, b])
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def file_name(acct):
    return acct.replace("@", "_")


def account(base, acct, name, colour):
    return {
        "id": acct,
        "acct": acct,
        "display_name": name,
        "avatar": f"{base}/media/avatars/{file_name(acct)}.png",
        "avatar_static": f"{base}/media/avatars/{file_name(acct)}.png",
        "_colour": colour,
    }


def status(sid, who, content, created, **extra):
    entry = {"id": sid, "account": who, "content": content, "created_at": created,
             "media_attachments": [], "card": None, "reblog": None}
    entry.update(extra)
    return entry


def sample(base, host):
    anna = account(base, "anna", "Anna Virtanen", (40, 90, 160))
    ville = account(base, "ville@social.example", "Ville", (150, 60, 40))
    me = account(base, "nokia_fan", "N9 Fan", (30, 120, 60))
    teija = account(base, "teija", "", (110, 40, 130))
    photo = {"type": "image", "url": f"{base}/media/full/harbour.png",
             "preview_url": f"{base}/media/small/harbour.png"}
    video = {"type": "video", "url": f"{base}/media/full/clip.mp4", "preview_url": ""}
    own = status("1090", me, "<p>Mein N9 laeuft noch immer &amp; zeigt Mastodon.</p>",
                 "2026-12-15T07:58:00.000Z")
    home = [
        status("1105", anna, "<p>Sonnenaufgang am Hafen<br />heute um 8:40</p>",
               "2026-12-15T08:41:07.000Z", media_attachments=[photo]),
        status("1104", ville, "", "2026-12-15T08:30:00.000Z",
               reblog=status("1001", teija, "<p>Wer hat noch ein N9? "
                             f"<a href=\"https://{host}/tags/n9\" class=\"mention hashtag\">#n9</a></p>",
                             "2026-12-14T19:00:00.000Z")),
        status("1103", teija, "<p>Neue Folge: <a href=\"https://podcast.example/folge/42\" "
               "rel=\"nofollow\">podcast.example/folge/42</a></p>",
               "2026-12-15T08:12:44.000Z", media_attachments=[video]),
        status("1102", anna, "<p>Mit Karte &quot;Harmattan lebt&quot;</p>", "2026-12-15T08:05:00.000Z",
               card={"url": "https://news.example/harmattan?x=1&amp;y=2"}),
        status("1101", ville, "<p>&lt;3 fuer <span class=\"h-card\"><a href=\"https://"
               f"{host}/@nokia_fan\" class=\"u-url mention\">@nokia_fan</a></span></p>",
               "2026-12-15T08:00:00.000Z"),
    ]
    notifications = [
        {"id": "501", "type": "mention", "account": anna,
         "status": status("1106", anna, "<p>@nokia_fan kommst du morgen?</p>",
                          "2026-12-15T08:45:00.000Z")},
        {"id": "500", "type": "favourite", "account": ville, "status": own},
        {"id": "499", "type": "reblog", "account": teija, "status": own},
        {"id": "498", "type": "follow", "account": teija},
    ]
    instance = {"uri": host, "title": "Harmattan Sozial", "version": "4.3.0"}
    return instance, home, notifications, [anna, ville, me, teija]


def full_sample(base, host):
    """One full page per list, as the daemon asks for them: 20 home statuses and 20 mentions, each by
    an account of its own. The home authors' avatars are served (24 KiB of noise each, so that
    nothing compresses them away); the mentions' are missing, since a failed picture costs too."""
    instance = sample(base, host)[0]
    link = "<p>Beitrag %d mit <a href=\"https://example.org/%d\">Link</a> &amp; Text</p>"

    def author(i, kind):
        who = account(base, "u%d" % i, "Nutzer %d" % i, None)
        del who["_colour"]
        who["avatar"] = who["avatar_static"] = "%s/media/%s%d.png" % (base, kind, i)
        return who

    home = [status(str(1000 + i), author(i, "a"), link % (i, i), "2026-12-15T08:00:00.000Z")
            for i in range(20)]
    notifications = [{"id": str(5000 + i), "type": "mention", "account": author(100 + i, "b"),
                      "status": status(str(1100 + i), author(100 + i, "b"), link % (100 + i, 100 + i),
                                       "2026-12-15T08:00:00.000Z")} for i in range(20)]
    pictures = {"media/a%d.png" % i: random.Random(i).randbytes(24 * 1024) for i in range(20)}
    return instance, home, notifications, pictures


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_instance(root, instance, home, notifications, files):
    dump = lambda value: json.dumps(value, ensure_ascii=False, indent=1).encode()
    write_file(os.path.join(root, "api/v1/instance"), dump(instance))
    write_file(os.path.join(root, "api/v1/timelines/home"), dump(home))
    write_file(os.path.join(root, "api/v1/notifications"), dump(notifications))
    for path, data in files.items():
        write_file(os.path.join(root, path), data)


def write(root, base):
    """The sample instance under `root`, served at `base` (https://host:port)."""
    instance, home, notifications, people = sample(base, base.split("://", 1)[1])
    files = {"media/avatars/%s.png" % file_name(p["acct"]): png(64, 64, p.pop("_colour")) for p in people}
    files["media/small/harbour.png"] = png(160, 90, (20, 70, 110))
    write_instance(root, instance, home, notifications, files)


def full_pages(root, base):
    """Its full-page form (`full_sample`) under `root`; the URLs of the pictures served."""
    instance, home, notifications, pictures = full_sample(base, base.split("://", 1)[1])
    write_instance(root, instance, home, notifications, pictures)
    return ["%s/%s" % (base, path) for path in pictures]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--base", required=True, help="https://host:port of the server")
    parser.add_argument("--full-pages", action="store_true", help="the benchmarks' form")
    args = parser.parse_args()
    (full_pages if args.full_pages else write)(args.root, args.base)


if __name__ == "__main__":
    main()
