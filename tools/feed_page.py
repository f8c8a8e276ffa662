#!/usr/bin/env python3
"""Draws the items an event-feed stand-in received as the N9's feed shows them.

Reads the JSON lines that vandrell-feed-standin appends (one addItem each),
writes one HTML page and prints its absolute path as the last line.

    feed_page.py ITEMS.jsonl PAGE.html
"""
import html
import json
import os
import sys

STYLE = """
body { background: #000; color: #fff; font-family: 'Nokia Pure Text', sans-serif; margin: 0; }
header { padding: 16px 20px; font-size: 28px; font-weight: 300; border-bottom: 1px solid #333; }
.item { display: flex; gap: 14px; padding: 14px 20px; border-bottom: 1px solid #222; width: 440px; }
.icon { width: 64px; height: 64px; border-radius: 6px; background: #333; object-fit: cover;
        flex: none; display: flex; align-items: center; justify-content: center; color: #888;
        font-size: 11px; text-align: center; }
.title { font-size: 22px; font-weight: bold; }
.body { font-size: 18px; color: #ccc; white-space: pre-wrap; margin: 4px 0; }
.images img { max-width: 160px; max-height: 90px; margin: 4px 6px 0 0; border-radius: 3px; }
.video { color: #8cf; font-size: 14px; }
.footer { font-size: 14px; color: #888; margin-top: 4px; }
a { color: #8cf; }
"""


def picture(path, css):
    if path.startswith("/") and os.path.exists(path):
        return f'<img class="{css}" src="file://{html.escape(path)}" title="{html.escape(path)}">'
    return f'<div class="{css}">{html.escape(path or "(kein Bild)")}</div>'


def render(item):
    images = "".join(picture(p, "") for p in item.get("imageList", []))
    video = '<div class="video">&#9654; Video</div>' if item.get("video") else ""
    # A tap opens "url" on the phone; an item without a link has no such key.
    # Only web links become links here: the server chose the text.
    url = item.get("url", "")
    if url.startswith(("https://", "http://")):
        link = f' &middot; <a href="{html.escape(url)}">{html.escape(url)}</a>'
    else:
        link = f" &middot; {html.escape(url)}" if url else ""
    return f"""<div class="item">{picture(item.get("icon", ""), "icon")}<div>
<div class="title">{html.escape(item.get("title", ""))}</div>
<div class="body">{html.escape(item.get("body", ""))}</div>
<div class="images">{images}</div>{video}
<div class="footer">{html.escape(item.get("footer", ""))} &middot; {html.escape(item.get("timestamp", ""))}{link}</div>
</div></div>"""


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        items = [json.loads(line)["item"] for line in f if line.strip()]
    # The feed shows the newest entry on top; items arrive oldest first.
    entries = "\n".join(render(item) for item in reversed(items))
    page = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Ereignisansicht</title>
<style>{STYLE}</style></head><body><header>Ereignisse</header>
{entries}</body></html>"""
    with open(target, "w", encoding="utf-8") as f:
        f.write(page)
    print(os.path.abspath(target))


if __name__ == "__main__":
    main()
