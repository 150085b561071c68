#!/usr/bin/env python3
"""The scripted reference for the custom-command flood: what a streamer's own script would do.

It follows the simulator's chat feed, and answers each chat line that names a command of
commands.txt the way the bot does: "@Sender " and the command's text with $(user) and $(count)
filled in, the count kept in memory, posted through the same GraphQL call with the same headers
on one kept-alive connection, one post after the other, each checked for errors. Every line is
printed as "sender: text", as the bot prints it.

    custom_commands_reference.py PORT STREAMER AUTH_KEY PERSISTED_QUERY COMMANDS_FILE

Only the standard library: a raw socket for the feed (the simulator's frames are unmasked and
never fragmented), http.client for the posts.
"""
import http.client
import json
import socket
import struct
import sys


def client_frame(text):
    """A text frame from a client: final, masked with a zero key (the payload goes as it is)."""
    data = text.encode()
    if len(data) < 126:
        head = struct.pack("!BB", 0x81, 0x80 | len(data))
    else:
        head = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
    return head + b"\0\0\0\0" + data


def subscribe(port, streamer):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    request = (
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "\r\n" % port
    ).encode()
    request += client_frame('{"type":"connection_init","payload":{}}')
    request += client_frame(json.dumps({
        "id": "1", "type": "start",
        "payload": {
            "variables": {"streamer": streamer}, "extensions": {},
            "operationName": "StreamMessageSubscription",
            "query": "subscription StreamMessageSubscription($streamer: String!) { "
                     "streamMessageReceived(streamer: $streamer) { type } }"}}))
    sock.sendall(request)
    return sock


def frames(sock):
    """The feed's data frames' texts, in order, until it closes."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        got = sock.recv(65536)
        if not got:
            return
        buf += got
    buf = buf[buf.index(b"\r\n\r\n") + 4:]
    while True:
        while True:
            if len(buf) >= 2:
                length = buf[1] & 0x7F
                at = 2
                if length == 126 and len(buf) >= 4:
                    length, at = struct.unpack("!H", buf[2:4])[0], 4
                elif length == 127 and len(buf) >= 10:
                    length, at = struct.unpack("!Q", buf[2:10])[0], 10
                if length < 126 or at > 2:
                    if len(buf) >= at + length:
                        break
            got = sock.recv(65536)
            if not got:
                return
            buf += got
        opcode = buf[0] & 0x0F
        payload = buf[at:at + length]
        buf = buf[at + length:]
        if opcode == 8:
            return
        if opcode == 9:
            sock.sendall(b"\x8a\x80\0\0\0\0")
        elif opcode == 1:
            yield payload


def main():
    port, streamer, auth_key, persisted_query, commands_file = sys.argv[1:6]
    port = int(port)
    with open(commands_file, encoding="utf-8") as f:
        commands = {name.lower(): text for name, text in json.load(f).items()}
    counts = {}
    origin = "http://127.0.0.1:%d" % port
    headers = {
        "accept": "*/*", "authorization": auth_key, "content-type": "application/json",
        "fingerprint": "",
        "gacid": "undefined", "Origin": origin, "Referer": origin + "/Streamer",
        "User-Agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                      "(KHTML, like Gecko) Chrome/73.0.3683.86 Safari/537.36"}
    poster = http.client.HTTPConnection("127.0.0.1", port)
    out = sys.stdout

    def post(message):
        body = json.dumps({
            "operationName": "SendStreamChatMessage",
            "variables": {"input": {"streamer": streamer, "message": message,
                                    "roomRole": "Moderator", "subscribing": True}},
            "extensions": {"persistedQuery": {"version": 1, "sha256Hash": persisted_query}}})
        poster.request("POST", "/", body, headers)
        answer = json.loads(poster.getresponse().read())
        if answer.get("errors"):
            print("Could not post: %s" % answer["errors"], file=sys.stderr)

    for text in frames(subscribe(port, streamer)):
        message = json.loads(text)
        if message.get("type") != "data":
            continue
        for element in message["payload"]["data"]["streamMessageReceived"]:
            if element.get("type") != "Message":
                continue
            sender = element["sender"]["displayname"]
            content = element["content"]
            out.write("%s: %s\n" % (sender, content))
            words = content.split()
            if not words or words[0].lower() not in commands:
                continue
            name = words[0].lower()
            counts[name] = counts.get(name, 0) + 1
            answer = commands[name].replace("$(user)", sender)
            answer = answer.replace("$(count)", str(counts[name]))
            out.flush()
            post("@%s %s" % (sender, answer))
        out.flush()


if __name__ == "__main__":
    main()
