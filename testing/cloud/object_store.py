"""A loopback object store speaking the XML read API, for the object-storage client's tests.

GET and HEAD of /<bucket>/<object> (both percent-decoded from the raw path, dot segments kept),
and the JSON API's /storage/v1/b/<bucket>/o/<object>?alt=media,
answer with the object's bytes and the headers the real service sends: Content-Length,
Content-Type, Cache-Control, Last-Modified, X-Hlvn-Generation, X-Hlvn-Metageneration, the
X-Hlvn-Hash values "crc32c=<base64>" and "md5=<base64>" (two header fields, or one joined
value "md5=..., crc32c=..." when the object asks for it), and X-Hlvn-Meta-<key> per metadata
entry. Ranges "bytes=a-b", "bytes=a-" and "bytes=-n" give 206 with Content-Range; a query
"generation=<g>" that names another generation gives 404. An object stored gzip-compressed is
sent as stored (Content-Encoding: gzip) to a request that accepts gzip, and otherwise
decompressed whole, whatever the range (decompressive transcoding); both carry
X-Hlvn-Stored-Content-Encoding: gzip and the stored bytes' hashes.

POST /upload/storage/v1/b/<bucket>/o is the media upload: "uploadType=multipart" takes a
multipart/related body (parsed with the email parser) of the JSON metadata and the content;
"uploadType=resumable" opens a session whose address comes back in Location, and each chunk PUT
there with "Content-Range: bytes a-b/<total or *>" is answered 200 with
"X-Http-Status-Code-Override: 308" and "Range: bytes=0-<last stored>" until the total arrives.
A metadata "crc32c" or "md5Hash" that does not match the content is refused with 400.
Every other request under /storage/v1/ goes to the JSON API routes of json_api.py (buckets,
object metadata, listings, compose, rewrite, restore, move, access lists) over the same objects.

With --token T every object request must carry "Authorization: Bearer T" (else 401).

Control requests (not logged) under /_control/:
    POST /_control/object   {"bucket", "name", "data_base64", optional "generation",
                             "metageneration", "content_type", "cache_control", "last_modified",
                             "metadata" {k: v}, "gzip" (store the data gzip-compressed),
                             "joined_hash"}
    POST /_control/bucket   a bucket resource (at least "name") for the JSON API routes
    POST /_control/faults   a list of faults taken in order by the next object requests, each
                            {"kind": ..., "count": n (default 1)}:
                              "status"        answer "code" with a short body (a JSON
                                              error reply on the JSON API routes)
                              "echo"          answer "code" with a text body that quotes
                                              the request's Authorization value and ends
                                              in ESC "[2J", BEL and the C1 CSI
                              "stall"         never answer
                              "answer"        (JSON API routes) answer "code" (200) with the
                                              JSON document "body"
                              "reset_after"   send the headers and "bytes" bytes, then close
                                              the connection ("rst": with a reset; "chunked":
                                              the bytes as one chunk, no last chunk)
                              "wrong_crc"     announce a CRC one off the real one
                              "ignore_range"  answer 200 with the whole object to any range
                              "range_from"    answer a range from byte "start" (206, with its
                                              Content-Range) whatever range was asked for
                              "force_gzip"    send a gzip-stored object as stored, with
                                              Content-Encoding: gzip, whatever was accepted
                              "stall_after"   send the headers and "bytes" bytes, then nothing
                                              more until the client gives up or "seconds"
                                              (default 30) pass
Every other request is logged as peer.py logs it, and the log is the test's view of the wire.
"""

import base64
import email.parser
import gzip
import hashlib
import json
import socket
import struct
import sys
import threading
import urllib.parse

import crcmod.predefined

import json_api
import peer

_crc32c = crcmod.predefined.mkCrcFun("crc-32c")
_lock = threading.Lock()
_objects = {}
_faults = []
_token = None
_sessions = {}  # resumable upload id -> {"bucket", "meta", "content_type", "data"}
_store = json_api.Store(_lock, _objects)


def _b64(b):
    return base64.b64encode(b).decode("ascii")


def _take_fault():
    with _lock:
        if not _faults:
            return None
        f = _faults[0]
        f["count"] = f.get("count", 1) - 1
        if f["count"] <= 0:
            _faults.pop(0)
        return f


class Handler(peer.RecordingHandler):
    def handle_one(self):
        if self.path.startswith("/_control/"):
            self.control(self.read_body())
            return
        super().handle_one()

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass

    def control(self, body):
        doc = json.loads(body or b"null")
        if self.path == "/_control/object":
            data = base64.b64decode(doc.get("data_base64", ""))
            if doc.get("gzip"):
                data = gzip.compress(data, mtime=0)
            with _lock:
                _objects[(doc["bucket"], doc["name"])] = dict(doc, data=data)
        elif self.path == "/_control/bucket":
            _store.put_bucket(doc)
        elif self.path == "/_control/faults":
            with _lock:
                _faults[:] = doc
        else:
            self.reply(404, b"no such control", [])
            return
        self.reply(200, b"", [])

    def answer(self, body):
        target = self.path
        raw_path, _, query = target.partition("?")
        try:
            path = urllib.parse.unquote(raw_path, errors="strict")
        except UnicodeDecodeError:
            self.reply(400, b"bad escape", [])
            return
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        if raw_path.startswith("/upload/"):
            self.upload(raw_path, params, body)
            return
        if raw_path.startswith("/storage/v1/") and params.get("alt") != ["media"]:
            self.json_api(raw_path, params, body)
            return
        if raw_path.startswith("/storage/v1/b/") and "/o/" in raw_path:
            # The JSON API's media get: /storage/v1/b/<bucket>/o/<object>?alt=media, each name
            # one escaped segment.
            b, _, o = raw_path[len("/storage/v1/b/"):].partition("/o/")
            bucket, name = urllib.parse.unquote(b), urllib.parse.unquote(o)
        else:
            bucket, _, name = path[1:].partition("/")
        if _token is not None and self.headers.get("Authorization") != "Bearer " + _token:
            self.reply(401, b"unauthorized", [])
            return
        with _lock:
            obj = _objects.get((bucket, name))
        params = urllib.parse.parse_qs(query)
        if obj is None or ("generation" in params and params["generation"][0] != str(obj.get("generation", 1))):
            self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>", [("Content-Type", "application/xml")])
            return

        fault = _take_fault()
        kind = fault["kind"] if fault else None
        if kind == "status":
            self.reply(fault["code"], b"fault", [("Content-Type", "text/plain")])
            return
        if kind == "echo":
            text = "access denied for Authorization: %s\x1b[2J\x07\xc2\x9b" % self.headers.get("Authorization")
            self.reply(fault["code"], text.encode("latin-1"), [("Content-Type", "text/plain")])
            return
        if kind == "stall":
            threading.Event().wait()

        stored = obj["data"]
        headers = [
            ("Content-Type", obj.get("content_type", "application/octet-stream")),
            ("X-Hlvn-Generation", str(obj.get("generation", 1))),
            ("X-Hlvn-Metageneration", str(obj.get("metageneration", 1))),
        ]
        if "cache_control" in obj:
            headers.append(("Cache-Control", obj["cache_control"]))
        if "last_modified" in obj:
            headers.append(("Last-Modified", obj["last_modified"]))
        for k, v in obj.get("metadata", {}).items():
            headers.append(("X-Hlvn-Meta-" + k, v))
        crc = _crc32c(stored)
        if kind == "wrong_crc":
            crc = (crc + 1) & 0xFFFFFFFF
        crc_piece = "crc32c=" + _b64(struct.pack(">I", crc))
        md5_piece = "md5=" + _b64(hashlib.md5(stored).digest())
        if obj.get("joined_hash"):
            headers.append(("X-Hlvn-Hash", md5_piece + ", " + crc_piece))
        else:
            headers.append(("X-Hlvn-Hash", crc_piece))
            headers.append(("X-Hlvn-Hash", md5_piece))

        status = 200
        data = stored
        rng = self.headers.get("Range")
        if obj.get("gzip"):
            headers.append(("X-Hlvn-Stored-Content-Encoding", "gzip"))
            if "gzip" in self.headers.get("Accept-Encoding", "") or kind == "force_gzip":
                headers.append(("Content-Encoding", "gzip"))
            else:
                data = gzip.decompress(stored)
            rng = None
        if rng and kind != "ignore_range":
            size = len(data)
            spec = rng[len("bytes="):] if rng.startswith("bytes=") else ""
            first, _, last = spec.partition("-")
            try:
                if first == "":
                    start, end = max(0, size - int(last)), size - 1
                else:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
            except ValueError:
                start, end = 0, -1
            if kind == "range_from":
                start, end = fault["start"], size - 1
            if start >= size or start > end:
                self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
                return
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
            data = data[start:end + 1]

        if kind == "stall_after":
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:fault.get("bytes", 0)])
            self.wfile.flush()
            # Nothing more; a client that gives up closes the connection, which ends the wait.
            self.connection.settimeout(fault.get("seconds", 30))
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
            return
        if kind == "reset_after":
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            cut = data[:fault["bytes"]]
            if fault.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                if cut:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(cut), cut))
            else:
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(cut)
            self.wfile.flush()
            if fault.get("rst"):
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
            self.close_connection = True
            return
        self.reply(status, data, headers)


    def json_api(self, raw_path, params, body):
        if _token is not None and self.headers.get("Authorization") != "Bearer " + _token:
            self.reply(401, b"unauthorized", [])
            return
        fault = _take_fault()
        if fault and fault["kind"] == "status":
            doc = {"error": {"code": fault["code"], "message": "fault"}}
            self.reply(fault["code"], json.dumps(doc).encode(), [("Content-Type", "application/json")])
            return
        if fault and fault["kind"] == "answer":
            self.reply(fault.get("code", 200), json.dumps(fault["body"]).encode(),
                       [("Content-Type", "application/json")])
            return
        try:
            segs = [urllib.parse.unquote(seg, errors="strict") for seg in raw_path[len("/storage/v1/"):].split("/")]
        except UnicodeDecodeError:
            self.reply(400, b"bad escape", [])
            return
        status, doc = json_api.handle(_store, self.command, segs, params, body)
        if doc is None:
            self.reply(status, b"", [])
        else:
            self.reply(status, json.dumps(doc).encode(), [("Content-Type", "application/json")])

    def upload(self, raw_path, params, body):
        fault = _take_fault()
        if fault and fault["kind"] == "status":
            doc = {"error": {"code": fault["code"], "message": "fault"}}
            self.reply(fault["code"], json.dumps(doc).encode(), [("Content-Type", "application/json")])
            return
        if raw_path.startswith("/upload/session/"):
            self.upload_chunk(raw_path[len("/upload/session/"):], body)
            return
        segs = [urllib.parse.unquote(seg) for seg in raw_path[len("/upload/storage/v1/"):].split("/")]
        if len(segs) != 3 or segs[0] != "b" or segs[2] != "o" or self.command != "POST":
            self.json_reply(*json_api._error(400, "unknown upload route"))
            return
        bucket = segs[1]
        if bucket not in _store.buckets:
            self.json_reply(*json_api._error(404, "no such bucket"))
            return
        kind = params.get("uploadType", [""])[0]
        if kind == "multipart":
            ctype = self.headers.get("Content-Type", "")
            message = email.parser.BytesParser().parsebytes(
                b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
            parts = message.get_payload() if message.is_multipart() else []
            if message.defects or len(parts) != 2:
                self.json_reply(*json_api._error(400, "bad multipart body"))
                return
            meta = json.loads(parts[0].get_payload(decode=True) or b"{}")
            self.json_reply(*self.finish_upload(bucket, meta, parts[1].get("Content-Type"),
                                                parts[1].get_payload(decode=True) or b""))
        elif kind == "resumable":
            meta = json.loads(body or b"{}")
            with _lock:
                sid = str(len(_sessions) + 1)
                _sessions[sid] = {"bucket": bucket, "meta": meta, "data": b"",
                                  "content_type": self.headers.get("X-Upload-Content-Type")}
            location = "http://127.0.0.1:%d/upload/session/%s" % (self.server.server_address[1], sid)
            self.reply(200, b"", [("Location", location)])
        else:
            self.json_reply(*json_api._error(400, "unknown uploadType"))

    def upload_chunk(self, sid, body):
        # Content-Range: "bytes a-b/total", "bytes a-b/*" or "bytes */total".
        with _lock:
            s = _sessions.get(sid)
        spec = self.headers.get("Content-Range", "")
        if s is None or not spec.startswith("bytes "):
            self.json_reply(*json_api._error(400, "bad session or Content-Range"))
            return
        rng, _, total = spec[len("bytes "):].partition("/")
        if rng != "*":
            first, _, last = rng.partition("-")
            if int(first) != len(s["data"]) or int(last) - int(first) + 1 != len(body):
                self.json_reply(*json_api._error(400, "chunk out of place"))
                return
            s["data"] += body
        if total != "*" and int(total) == len(s["data"]):
            self.json_reply(*self.finish_upload(s["bucket"], s["meta"], s["content_type"], s["data"]))
            return
        # The stored-so-far answer as the client library asks for it: 200 with the 308 override.
        headers = [("X-Http-Status-Code-Override", "308")]
        if s["data"]:
            headers.append(("Range", "bytes=0-%d" % (len(s["data"]) - 1)))
        self.reply(200, b"", headers)

    def finish_upload(self, bucket, meta, content_type, data):
        name = meta.get("name", "")
        if not name:
            return json_api._error(400, "no object name")
        if "crc32c" in meta and meta["crc32c"] != _b64(struct.pack(">I", _crc32c(data))):
            return json_api._error(400, "crc32c mismatch")
        if "md5Hash" in meta and meta["md5Hash"] != _b64(hashlib.md5(data).digest()):
            return json_api._error(400, "md5 mismatch")
        resource = {k: v for k, v in meta.items() if k not in ("name", "bucket", "crc32c", "md5Hash", "metadata")}
        obj = {"data": data, "resource": resource, "metadata": meta.get("metadata") or {}}
        if content_type:
            obj["content_type"] = content_type
        with _lock:
            old = _objects.get((bucket, name))
            obj["generation"] = (old.get("generation", 1) + 1) if old else 1
            _objects[(bucket, name)] = obj
        return 200, json_api.object_resource(bucket, name, obj)

    def json_reply(self, status, doc):
        self.reply(status, json.dumps(doc).encode(), [("Content-Type", "application/json")])


def main():
    global _token
    argv = sys.argv[1:]
    if "--token" in argv:
        i = argv.index("--token")
        _token = argv[i + 1]
        del argv[i:i + 2]
    peer.serve(Handler, argv)


if __name__ == "__main__":
    main()
