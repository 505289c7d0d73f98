"""An AWS instance metadata service on loopback for the AWS subject-token tests (IMDSv2):

    PUT /latest/api/token                                 the session token given as --session-token
                                                          (400 unless X-aws-ec2-metadata-token-ttl-seconds
                                                          is sent)
    GET /latest/meta-data/placement/availability-zone     --zone
    GET /latest/meta-data/iam/security-credentials        --role, with the status --role-status
    GET /latest/meta-data/iam/security-credentials/<role> --credentials (a JSON text)

With --session-token given, every GET must carry it as X-aws-ec2-metadata-token (401 otherwise).
Every request is recorded before it is answered (peer.py)."""

import argparse

import peer

ROLE_PATH = "/latest/meta-data/iam/security-credentials"
args = None


class Handler(peer.RecordingHandler):
    def answer(self, body):
        if self.command == "PUT" and self.path == "/latest/api/token":
            if not self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
                return self.reply(400, b"missing ttl", [])
            return self.reply(200, args.session_token.encode(), [])
        if args.session_token and self.headers.get("X-aws-ec2-metadata-token") != args.session_token:
            return self.reply(401, b"no session token", [])
        if self.path == "/latest/meta-data/placement/availability-zone":
            return self.reply(200, args.zone.encode(), [])
        if self.path == ROLE_PATH:
            return self.reply(args.role_status, args.role.encode(), [])
        if self.path == ROLE_PATH + "/" + args.role:
            return self.reply(200, args.credentials.encode(), [("Content-Type", "application/json")])
        self.reply(404, b"not found", [])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--session-token", default="")
    p.add_argument("--zone", default="us-east-1a")
    p.add_argument("--role", default="role")
    p.add_argument("--role-status", type=int, default=200)
    p.add_argument("--credentials", default="{}")
    args, _ = p.parse_known_args()
    peer.serve(Handler)
