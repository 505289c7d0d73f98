"""A fake VM metadata server for the C++ tests of the metadata client (see peer.py for start-up,
the port line and the JSON-line request log).

It serves "/computeMetadata/v1/<path>" and answers a request that lacks the header
"Metadata-Flavor: Halvane" with 403, as the real server does; every answer carries
"Metadata-Flavor: Halvane". The answers come from --script, a JSON object that maps each path
(below "/computeMetadata/v1/", without the query) to a list of replies given in turn, the last
one repeating:

    {"project/project-id": [{"status": 503, "body": "busy"}, {"body": "p1\\n", "etag": "e1"}]}

A reply holds "status" (200), "body" (""), "etag" (sent as the ETag header when given),
"delay" (seconds to wait before answering) and "flavor" (false leaves the Metadata-Flavor
header out). A path that the script does not name is answered 404.
"""

import argparse
import json
import sys
import threading
import time

import peer

PREFIX = "/computeMetadata/v1/"

_lock = threading.Lock()
_script = {}
_served = {}  # path -> how many of its replies were given


def next_reply(path):
    with _lock:
        replies = _script.get(path)
        if not replies:
            return None
        i = _served.get(path, 0)
        _served[path] = i + 1
        return replies[min(i, len(replies) - 1)]


class MetadataHandler(peer.RecordingHandler):
    def answer(self, body):
        target = self.path
        if not target.startswith(PREFIX):
            self.reply(404, b"not found", [("Metadata-Flavor", "Halvane")])
            return
        if self.headers.get("Metadata-Flavor") != "Halvane":
            self.reply(403, b'Missing required header "Metadata-Flavor": "Halvane"', [("Metadata-Flavor", "Halvane")])
            return
        path = target[len(PREFIX):].split("?", 1)[0]
        reply = next_reply(path)
        if reply is None:
            self.reply(404, b"not found", [("Metadata-Flavor", "Halvane")])
            return
        if reply.get("delay"):
            time.sleep(reply["delay"])
        headers = [("Content-Type", "application/text")]
        if reply.get("flavor", True):
            headers.append(("Metadata-Flavor", "Halvane"))
        if "etag" in reply:
            headers.append(("ETag", reply["etag"]))
        self.reply(reply.get("status", 200), reply.get("body", "").encode("utf-8"), headers)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--script", default="{}")
    args, _ = p.parse_known_args(sys.argv[1:])
    _script = json.loads(args.script)
    peer.serve(MetadataHandler)
