#!/usr/bin/env python3
"""Uses a running settings page as its browser would: reads the page,
changes one setting through the settings form, and ends the page with its
"Fertig" button.

    seite_client.py ADDRESS NAME VALUE

ADDRESS is what `vandrell-konto seite` printed. Prints the page's messages
after the change; exits 1 when an answer is not what the page gives.
"""
import html
import http.client
import re
import sys
import urllib.parse

TIMEOUT = 30  # seconds; the page runs under an emulator


def fail(message):
    sys.exit(f"seite_client: {message}")


class Page:
    def __init__(self, address):
        parts = urllib.parse.urlsplit(address)
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
            fail(f"not a page address: {address!r}")
        self.port = parts.port
        self.base = parts.path

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        headers = {"Connection": "close"}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        connection.request(method, self.base + path, body=body, headers=headers)
        answer = connection.getresponse()
        text = answer.read().decode("utf-8")
        connection.close()
        return answer.status, text

    def html(self):
        status, text = self.request("GET", "")
        if status != 200:
            fail(f"GET answered {status}")
        return text

    def post(self, action, fields, expected_status):
        status, text = self.request("POST", action, urllib.parse.urlencode(fields))
        if status != expected_status:
            fail(f"POST {action} answered {status}, not {expected_status}")
        return text


def hidden(text, name):
    match = re.search(f'name="{re.escape(name)}" value="([^"]*)"', text)
    if not match:
        fail(f"no field {name} on the page")
    return html.unescape(match.group(1))


def main():
    if len(sys.argv) != 4:
        fail("usage: seite_client.py ADDRESS NAME VALUE")
    address, name, value = sys.argv[1:]
    page = Page(address.strip())
    text = page.html()
    token = hidden(text, "formular")
    # The form as shown, with the one setting changed: the page stores
    # only what differs from what it showed.
    fields = [("formular", token)]
    for shown, current in re.findall(r'name="vorher_([a-z_]+)" value="([^"]*)"', text):
        current = html.unescape(current)
        fields.append((shown, value if shown == name else current))
        fields.append(("vorher_" + shown, current))
    if not any(field == name for field, _ in fields):
        fail(f"the settings form has no {name}")
    page.post("einstellungen", fields, 303)
    messages = re.search(r'<div class="m" id="meldung">(.*?)</div>', page.html(), re.S)
    print(html.unescape(messages.group(1).replace("<br>", "\n")) if messages else "")
    page.post("fertig", [("formular", token)], 200)


if __name__ == "__main__":
    main()
