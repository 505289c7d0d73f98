"""Answers the requests in turn from a list given as --answers (the last one answers every further
request): a status code, which is sent with an empty JSON object as its body, or "drop", which
closes the connection without an answer, as a server that goes away under a request does. Each
request is recorded before it is answered. Started by the C++ tests through
cloud/testing/python_server.h; see peer.py for the other options and the request log."""

import argparse
import threading

import peer

_lock = threading.Lock()
_answers = []
_next = 0


def take():
    global _next
    with _lock:
        answer = _answers[min(_next, len(_answers) - 1)]
        _next += 1
        return answer


class Scripted(peer.RecordingHandler):
    def answer(self, body):
        answer = take()
        if answer == "drop":
            self.close_connection = True
            return
        self.reply(int(answer), b"{}", [("Content-Type", "application/json")])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--answers", required=True)
    args, _ = p.parse_known_args()
    _answers.extend(args.answers.split(","))
    peer.serve(Scripted)
