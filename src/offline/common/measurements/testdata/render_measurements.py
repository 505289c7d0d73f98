#!/usr/bin/python3
"""Renders the measurement document from a description on standard input.

The description is a JSON object with hex texts: "ek", "pcr0", "pcr4", "pcr7" (an empty text is
an empty digest, written as null) and optionally "certs", a list of DER certificates. The
document goes to standard output without a trailing line feed.
"""
import base64
import json
import ssl
import sys


def byte_string(data):
    return base64.b64encode(data).decode("ascii") if data else None


desc = json.load(sys.stdin)
doc = {key: [byte_string(bytes.fromhex(desc[key]))] for key in ("ek", "pcr0", "pcr4", "pcr7")}
if "certs" in desc:
    doc["permittedKeys"] = [
        byte_string(ssl.DER_cert_to_PEM_cert(bytes.fromhex(c)).encode("ascii")) for c in desc["certs"]
    ]
sys.stdout.write(json.dumps(doc, sort_keys=True, separators=(",", ":")))
