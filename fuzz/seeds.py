#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under fuzz/corpus/<target>/.

The seeds come from the sample instance (tools/demo_instance.py), the JSON
and HTML fixtures written into the tests (raw string literals), and cases
made by hand for the edges: deep nesting, invalid UTF-8, huge numbers, cut
and corrupt gzip, small gzip bombs, odd bus addresses. Files this script
writes are named seed-*; inputs kept from a crash (crash-*) are left alone.

    fuzz/seeds.py
"""
import gzip
import hashlib
import json
import os
import re
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
MAX_FILE = 64 * 1024

sys.path.insert(0, os.path.join(ROOT, "tools"))
import demo_instance  # noqa: E402


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    assert len(data) <= MAX_FILE, (target, len(data))
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def clear():
    for target in os.listdir(CORPUS) if os.path.isdir(CORPUS) else []:
        folder = os.path.join(CORPUS, target)
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))


def test_literals():
    """The raw string literals of the tests: JSON documents and HTML."""
    found = []
    tests = os.path.join(ROOT, "tests")
    paths = [os.path.join(folder, name) for folder, _, names in os.walk(tests) for name in names
             if name.endswith(".cc")]
    for path in sorted(paths):
        with open(path, encoding="utf-8") as f:
            found += re.findall(r'R"\((.*?)\)"', f.read(), re.S)
    return found


def sample():
    base = "https://mastodon.example"
    instance, home, notifications, _ = demo_instance.sample(base, "mastodon.example")
    for person in _:
        person.pop("_colour", None)
    return instance, home, notifications


# The item target's first byte: the account's switches, one bit each.
AVATARS, IMAGES, WARNINGS, ACTORS, ACCOUNT_ITEMS = 1, 2, 4, 8, 16
DEFAULTS = AVATARS | IMAGES
EVERYTHING = DEFAULTS | WARNINGS | ACTORS | ACCOUNT_ITEMS


def put_item(text, switches=DEFAULTS):
    if isinstance(text, str):
        text = text.encode()
    put("item", bytes([switches]) + text)


def gz(data, level=9):
    """gzip with a fixed time stamp, so that the seeds come out the same each time."""
    return gzip.compress(data, level, mtime=0)


def gzip_seed(piece, limit, body):
    """The gzip target's input: piece size and step limit, then the body."""
    return bytes([piece, limit]) + body


def bomb(size):
    return gz(b"\0" * size)


def main():
    clear()
    instance, home, notifications = sample()
    literals = test_literals()
    documents = []
    for text in literals:
        try:
            documents.append((text, json.loads(text)))
        except ValueError:
            if "<" in text:
                put("html_text", text)

    # JSON: whole answers, each entry, and the test fixtures.
    for value in [instance, home, notifications]:
        put("json", json.dumps(value, ensure_ascii=False, indent=1))
    for text, _ in documents:
        put("json", text)
    deep = 200
    for edge in [
        "[" * 128 + "]" * 128, "[" * 129 + "]" * 129, '{"a":' * deep + "1" + "}" * deep,
        "[" * 5000, "1e400", "-1e400", "123456789012345678901234567890", "-9223372036854775809",
        "18446744073709551616", "0.1e-400", '"\\ud800"', '"\\udc00\\ud800"', b'"\xff\xfe"',
        b'"\xc0\xaf"', b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"', b'"\xef\xbf\xbe"',
        '"\\u0000"', "\ufeff{}", "", " ", "{} {}", '{"a":1,"a":2}', "[1,]", "nul", "tru",
        '"unterminated', "[1\n,\n2\n,x]", "\t\r\n [ ] \n",
    ]:
        put("json", edge)

    # Statuses and notifications: the link, the item and the text.
    entries = home + notifications + [n["status"] for n in notifications if "status" in n]
    for entry in entries:
        put_item(json.dumps(entry, ensure_ascii=False))
        put_item(json.dumps(entry, ensure_ascii=False), EVERYTHING)
        put("item_link", json.dumps(entry, ensure_ascii=False))
        if entry.get("content"):
            put("html_text", entry["content"])
    for text, value in documents:
        if isinstance(value, dict) and ("content" in value or "type" in value):
            put_item(text)
            put("item_link", text)
        if isinstance(value, list):
            for entry in value:
                if isinstance(entry, dict):
                    put_item(json.dumps(entry, ensure_ascii=False))
    for edge in [
        {"content": "<a href=\"https://mastodon.example/@anna\">@anna</a> "
                    "<a href=\"https://mastodon.example/about\">x</a>"},
        {"content": "<a class=\"mention hashtag\" href=\"https://x/tags/n9\">#n9</a>"},
        {"card": {"url": "https://a.example/?a=1&amp;b=2"}, "content": "<a href=\"x\">"},
        {"card": {"url": ""}, "content": "<a href=\"https://b.example/\">b</a>"},
        {"card": None, "content": "<a href=\"unterminated"},
        {"id": 12345678901234567890, "type": "mention", "status": None},
        {"id": -1.5, "type": "favourite", "account": {"display_name": ""}},
        {"type": "follow", "account": {"acct": "anna", "avatar_static": "\u0000x"}},
        {"reblog": {"content": "\ufffe\uffff\ufdd0", "account": []}, "account": 3},
        {"content": "a\u0000b", "media_attachments": [{"type": "image", "preview_url": "\u0000"},
                                                       {"type": "gifv"}, None, 1]},
        {"content": "&amp;lt;p&amp;gt;", "spoiler_text": " ", "sensitive": True},
    ]:
        put_item(json.dumps(edge))
        put_item(json.dumps(edge), EVERYTHING)
        put("item_link", json.dumps(edge))
    # Five pictures (three are fetched), a failed one among them, and an
    # item over every bound: title, footer label, time, link and body.
    five = [{"type": "image", "preview_url": f"https://files.example/{i}.png"} for i in range(4)]
    five.insert(1, {"type": "image", "preview_url": ""})
    put_item(json.dumps({"media_attachments": five + [{"type": "video"}]}))
    # Long picture URLs leave the body less than its text needs; then
    # every other bound: title, time, link.
    face = "\U0001f600"
    crowded = {"account": {"avatar": "https://a.example/" + face * 7990},
               "content": face * 1500,
               "media_attachments": [{"type": "image", "url": "https://p.example/" + face * 2000}] * 3}
    put_item(json.dumps(crowded, ensure_ascii=False))
    huge = {"account": {"display_name": "\u00e4" * 700, "avatar": "https://a.example/a.png"},
            "created_at": "2026-12-15T08:00:00" + "0" * 60 + "Z",
            "card": {"url": "https://link.example/" + "l" * 2100},
            "content": "<p>" + face * 10000 + "</p>"}
    put_item(json.dumps(huge, ensure_ascii=False))
    put_item(json.dumps({"type": "follow_request" * 20, "account": huge["account"]}), EVERYTHING)
    put_item(json.dumps({"type": "follow", "account": {"acct": "fan", "url": "https://x.example/@fan"},
                         "created_at": "x" * 65}), EVERYTHING)
    # The server's filters (warned, blurred, hidden, through a boost and a
    # quote, expired) and the fallbacks of types the daemon does not name.
    def filtered(title, action, context=("home", "notifications"), expires=None):
        return {"filter": {"title": title, "context": list(context), "filter_action": action,
                           "expires_at": expires}, "keyword_matches": ["x"]}
    pictured = {"content": "<p>Bild</p>", "media_attachments": five}
    for edge in [
        dict(pictured, filtered=[filtered("Spoiler", "warn"), filtered("B" * 300, "blur")]),
        dict(pictured, filtered=[filtered("Bilder", "blur")]),
        dict(pictured, filtered=[filtered("Weg", "hide", expires="2001-01-01T00:00:00Z"),
                                 filtered(face * 5000, "fold")]),
        {"reblog": dict(pictured, quote={"quoted_status": dict(pictured, filtered=[
            filtered("Zitat", "warn")])}), "filtered": [filtered("Aussen", "blur")]},
        {"type": "mention", "status": dict(pictured, filtered=[filtered("Meldung", "blur",
                                                                         ("notifications",))])},
        {"type": "moderation_warning", "fallback": {"title": "Warnung", "summary": "<p>Du bist "
                                                    "<strong>verwarnt</strong> &amp; so</p>"}},
        {"type": "added_to_collection", "fallback": {"title": "\n\u001b" + face * 300,
                                                     "summary": face * 3000}},
        {"type": "x", "fallback": {"title": 3, "summary": None}, "status": None},
    ]:
        put_item(json.dumps(edge, ensure_ascii=False))
        put_item(json.dumps(edge, ensure_ascii=False), EVERYTHING)
    for edge in [
        "<p>a</p><p>b</p>", "<br><br/><br />", "&amp;amp;lt;", "&l<b>t;", "<<>>", "<a href=\"",
        "\u00a0\u2028 x \u3000\u0085", b"\xe2\x80", b"<p>\xff\xfe</p>", b"\xf0\x9f\x98",
        "&nbsp;" * 100, "<" * 1000, "<p>" + "x" * 1000 + "</p>",
        "<a href=\"https://mastodon.example/@me\" class=\"u-url\">me</a>",
    ]:
        put("html_text", edge)
        put("item_link", edge)

    # The account file.
    account = {"instance": "mastodon.example", "token": "abc", "last_home": "1105",
               "last_notification": "501", "interval": 600, "enabled": True, "home": True,
               "mentions": True, "images": False, "avatars": True}
    put("account", json.dumps(account, indent=2, sort_keys=True) + "\n")
    opt_ins = dict(account, catch_up=True, notification_types=["mention", "follow"],
                   content_warnings=True, actor_titles=True, server_markers=True,
                   withdraw_read=True, url_key=True, unknown={"kept": [1, 2]})
    # url_key no longer does anything; a file that still has it must read as before.
    put("account", json.dumps(opt_ins, indent=2))
    for text, value in documents:
        if isinstance(value, dict) and ("instance" in value or "token" in value):
            put("account", text)
    for edge in [
        "", "{}", "[]", "null", "{", '{"interval": 1e400}', '{"interval": -5}',
        '{"interval": 99999999999999999999}', '{"interval": 120.9}', '{"interval": "600"}',
        '{"token": 1, "instance": null}', '{"notification_types": "mention"}',
        '{"notification_types": [1, "x", ""]}', b'{"token": "\xff"}', '{"a": ' * 200 + "1" + "}" * 200,
        "\ufeff{}", '{"last_home": "1 2\\n"}',
    ]:
        put("account", edge)

    # The daemon's state file: both versions, another login, the edges.
    state = {"version": 2, "instance": "mastodon.example",
             "home": {"handled": [e["id"] for e in home], "posted": [[3, home[0]["id"]]]},
             "notifications": {"handled": [n["id"] for n in notifications], "posted": []},
             "groups": {"kept": True}}
    put("state_file", json.dumps(state, indent=2, sort_keys=True) + "\n")
    put("state_file", json.dumps({"home": [[7, "50"], [8, "x"], "odd"], "notifications": [[1, 2]]}))
    put("state_file", json.dumps(dict(state, instance="b.example")))
    for text, value in documents:
        if isinstance(value, dict) and ("version" in value or "handled" in text):
            put("state_file", text)
    for edge in [
        "", "{}", "[]", '{"version": 3}', '{"version": "2"}', '{"version": 2.0}',
        '{"version": 2, "instance": "mastodon.example", "home": {"handled": ["' + "7" * 10000 + '"]}}',
        '{"version": 2, "instance": "mastodon.example", "home": [], "notifications": {"posted": '
        '[[1e400, "1"], [-1, "2"], [18446744073709551616, "3"]]}}',
        '{"version": 2, "instance": "mastodon.example", "home": {"handled": ["1", "1", 1, null]}}',
    ]:
        put("state_file", edge)

    # gzip: answers of the sample instance, cut and broken streams, bombs.
    answers = [json.dumps(v).encode() for v in (instance, home, notifications)]
    for piece, limit in [(255, 255), (0, 0), (3, 1), (64, 16)]:
        for body in answers:
            put("gzip", gzip_seed(piece, limit, gz(body)))
    whole = gz(answers[1])
    corrupt = bytearray(gz(b"[1, 2, 3]" * 100))
    corrupt[len(corrupt) // 2] ^= 0xFF
    cheat = bytearray(whole)
    cheat[-5] ^= 1  # wrong length in the trailer
    crc = bytearray(whole)
    crc[-8] ^= 1  # wrong CRC
    raw_deflate = zlib.compress(answers[0])
    for body in [
        whole[:10], whole[: len(whole) // 2], whole[:-1], whole + b"trailing junk",
        whole + whole, bytes(corrupt), bytes(cheat), bytes(crc), raw_deflate, b"", b"\x1f\x8b",
        b"\x1f\x8b\x08\x08" + b"\0" * 6 + b"name-without-end", gz(b""),
        bomb(16 << 20), bomb(64 << 20)[:6000], bomb(1 << 20) + b"\0" * 1000,
    ]:
        put("gzip", gzip_seed(255, 255, body))
        put("gzip", gzip_seed(7, 3, body))

    # The session-bus address file.
    for text in [
        "DBUS_SESSION_BUS_ADDRESS='unix:abstract=/tmp/dbus-XXXX,guid=0123456789abcdef0123456789abcdef'\n"
        "export DBUS_SESSION_BUS_ADDRESS\n",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus;\n",
        'export DBUS_SESSION_BUS_ADDRESS="tcp:host=127.0.0.1,port=4711"\r\n',
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/a;unix:path=/b\n",
        "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/sh\n",
        "DBUS_SESSION_BUS_ADDRESS=autolaunch:\n", "DBUS_SESSION_BUS_ADDRESS=\n",
        "DBUS_SESSION_BUS_ADDRESS=''\n", "DBUS_SESSION_BUS_ADDRESS='\n",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/a,abstract=/b\n", "DBUS_SESSION_BUS_ADDRESS=unix:\n",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=%2ftmp%2Fx%\n", "DBUS_SESSION_BUS_ADDRESS=unix:path=\"/x\"\n",
        "DBUS_SESSION_BUS_ADDRESS=nonce-tcp:host=localhost\n", "DBUS_SESSION_BUS_ADDRESS=:\n",
        "DBUS_SESSION_BUS_ADDRESS=tcp:host=::1,port=1,family=ipv6\n",
        b"DBUS_SESSION_BUS_ADDRESS=unix:path=/\xff\n", "DBUS_SESSION_BUS_ADDRESS=unix:path=/a\0b\n",
        "# comment\n\nDBUS_SESSION_BUS_ADDRESS= \t unix:path=/x \u3000\n", "no key here\n",
        "unix:path=/tmp/direct", "DBUS_SESSION_BUS_ADDRESS=" + "unix:path=/" + "x" * 5000 + "\n",
    ]:
        put("bus_address", text)


if __name__ == "__main__":
    main()
