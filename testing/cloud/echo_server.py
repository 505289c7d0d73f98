"""Records every request (any method, CONNECT and absolute-form proxy targets included) and answers
200 with a JSON echo of what it received; a CONNECT is refused with 403 after it is recorded, so
the server also serves as a proxy that never reaches past this machine. Started by the C++ tests
through cloud/testing/python_server.h; see peer.py for the options and the request log."""

import json

import peer


class Echo(peer.RecordingHandler):
    def answer(self, body):
        if self.command == "CONNECT":
            self.reply(403, b"no tunnels here", [], close=True)
            return
        echo = {"method": self.command, "target": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1")}
        self.reply(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])


if __name__ == "__main__":
    peer.serve(Echo)
