"""A fake of the IAM credentials service's allowedLocations lookups for the C++ tests of the
regional access boundary (see peer.py for start-up, TLS, the port line and the JSON-line request
log).

Every request gets the next answer of --answers, a JSON list whose last entry repeats:

    [{"status": 403, "body": "denied"}, {"hold": true, "body": "{\\"encodedLocations\\": \\"0x1\\"}"}]

An answer holds "status" (200), "body" ("") and "hold" (true: the answer waits until the test
releases it). A request for the path "/release" releases every held answer, now and later; it is
answered 204 and not logged.
"""

import argparse
import json
import threading

import peer

_lock = threading.Lock()
_answers = []
_next = 0
_released = threading.Event()


def take():
    global _next
    with _lock:
        answer = _answers[min(_next, len(_answers) - 1)]
        _next += 1
        return answer


class AllowedLocations(peer.RecordingHandler):
    def handle_one(self):
        if self.path == "/release":
            self.read_body()
            _released.set()
            self.reply(204, b"", [])
            return
        super().handle_one()

    def answer(self, body):
        answer = take()
        if answer.get("hold"):
            _released.wait()
        self.reply(int(answer.get("status", 200)), answer.get("body", "").encode("utf-8"),
                   [("Content-Type", "application/json")])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--answers", required=True)
    args, _ = p.parse_known_args()
    _answers.extend(json.loads(args.answers))
    peer.serve(AllowedLocations)
