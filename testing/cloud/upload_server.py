"""A fake upload service for the media-upload tests (cloud/transport/gensupport).

A request to a path that starts with /start opens a resumable session: it is answered 200 with a
"Location" header naming /session on this server. Every other request is answered from the list
given as --answers, in turn (the last answer serves every further request):

    200     status 200 with a small JSON body
    308o    status 200 with "X-Http-Status-Code-Override: 308" (the chunk is stored, send more)
    308     a plain status 308
    503     status 503 with the body "service busy"

Each request is saved in the folder given as --dir, numbered from 1 in the order of arrival:
<n>.body holds its body exactly as received, <n>.json its method, target and header fields (in
the order received) and, for a multipart body, what Python's email parser finds in it: each
part's Content-Type header (null when the part has none) in "parts", with its bytes in
<n>.part<i>. A request's files are complete before it is answered.
"""

import argparse
import email.parser
import json
import os
import threading

import peer

_lock = threading.Lock()
_answers = []
_next_answer = 0
_next_request = 0
_dir = None


def take_answer():
    global _next_answer
    with _lock:
        answer = _answers[min(_next_answer, len(_answers) - 1)]
        _next_answer += 1
        return answer


def save(handler, body):
    global _next_request
    with _lock:
        _next_request += 1
        n = _next_request
    with open(os.path.join(_dir, "%d.body" % n), "wb") as f:
        f.write(body)
    entry = {
        "method": handler.command,
        "target": handler.path,
        "headers": [[k, v] for k, v in handler.headers.items()],
    }
    ctype = handler.headers.get("Content-Type", "")
    if ctype.lower().startswith("multipart/"):
        message = email.parser.BytesParser().parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
        entry["defects"] = [str(d) for d in message.defects]
        entry["parts"] = []
        if message.is_multipart():
            for i, part in enumerate(message.get_payload()):
                with open(os.path.join(_dir, "%d.part%d" % (n, i)), "wb") as f:
                    f.write(part.get_payload(decode=True) or b"")
                entry["parts"].append(part.get("Content-Type"))
    tmp = os.path.join(_dir, "%d.json.tmp" % n)
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(entry, f)
    os.rename(tmp, os.path.join(_dir, "%d.json" % n))


class Upload(peer.RecordingHandler):
    def handle_one(self):
        body = self.read_body()
        save(self, body)
        if self.path.startswith("/start"):
            location = "http://127.0.0.1:%d/session" % self.server.server_address[1]
            self.reply(200, b"", [("Location", location)])
            return
        answer = take_answer()
        if answer == "308o":
            self.reply(200, b"", [("X-Http-Status-Code-Override", "308")])
        elif answer == "503":
            self.reply(503, b"service busy", [("Content-Type", "text/plain")])
        else:
            self.reply(int(answer), b'{"name":"object"}', [("Content-Type", "application/json")])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--answers", default="200")
    p.add_argument("--dir", required=True)
    args, _ = p.parse_known_args()
    _answers.extend(args.answers.split(","))
    _dir = args.dir
    peer.serve(Upload)
