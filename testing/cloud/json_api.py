"""The JSON API routes of the loopback object store (testing/cloud/object_store.py), under
/storage/v1/: buckets, object metadata, listings, compose, rewrite, restore, move, the three
kinds of access list, bucket IAM policies (a read echoes optionsRequestedPolicyVersion as
"requestedVersion"; a permission test grants the "storage." permissions), the project's service
account and its HMAC keys, bucket notification configurations (ids "1", "2", ...), over an in-memory store shared with the XML read routes.

Path segments are taken from the raw path and percent-decoded one by one, so "%2F" inside a name
stays part of that name. Errors are JSON error replies {"error": {"code", "message"}}. Scripted
statuses come from the object store's fault list. A rewrite takes two calls: the first answers
with "done" false and the token "rewrite-token-1", the call that sends that token finishes it.
"""

import base64
import hashlib
import json
import struct
import urllib.parse

import crcmod.predefined

_crc32c = crcmod.predefined.mkCrcFun("crc-32c")


class Store:
    def __init__(self, lock, objects):
        self.lock = lock
        self.objects = objects  # (bucket, name) -> the XML routes' object dict
        self.buckets = {}  # name -> resource
        self.acls = {}  # ("bucket"|"default", bucket) or ("object", bucket, name) -> list of entries
        self.policies = {}  # bucket -> IAM policy document
        self.hmac_keys = {}  # access id -> key metadata
        self.notifications = {}  # bucket -> list of notification configurations

    def put_bucket(self, doc):
        with self.lock:
            self.buckets[doc["name"]] = dict(doc)


def object_resource(bucket, name, obj):
    data = obj["data"]
    res = {
        "kind": "storage#object",
        "bucket": bucket,
        "name": name,
        "generation": str(obj.get("generation", 1)),
        "metageneration": str(obj.get("metageneration", 1)),
        "size": str(len(data)),
        "contentType": obj.get("content_type", "application/octet-stream"),
        "crc32c": base64.b64encode(struct.pack(">I", _crc32c(data))).decode(),
        "md5Hash": base64.b64encode(hashlib.md5(data).digest()).decode(),
    }
    if obj.get("metadata"):
        res["metadata"] = dict(obj["metadata"])
    for k, v in obj.get("resource", {}).items():
        res[k] = v
    return res


def _error(code, message):
    return code, {"error": {"code": code, "message": message, "errors": [{"reason": "x", "message": message}]}}


def _page(items, params, key):
    start = int(params.get("pageToken", ["0"])[0] or "0")
    size = int(params.get("maxResults", ["1000"])[0])
    page = items[start:start + size]
    out = {key: page}
    if start + size < len(items):
        out["nextPageToken"] = str(start + size)
    return out


def handle(store, method, segs, params, body):
    """Answers one JSON API request: (status, JSON document or None)."""
    doc = json.loads(body) if body else None
    with store.lock:
        return _route(store, method, segs, params, doc)


def _route(store, method, segs, params, doc):
    if len(segs) >= 3 and segs[0] == "projects":
        return _project(store, method, segs[1], segs[2:], params, doc)
    if segs == ["b"]:
        if method == "POST":
            name = doc.get("name", "")
            if name in store.buckets:
                return _error(409, "bucket exists")
            res = dict(doc, kind="storage#bucket", metageneration="1", projectNumber="123")
            store.buckets[name] = res
            return 200, res
        if method == "GET":
            prefix = params.get("prefix", [""])[0]
            items = [store.buckets[n] for n in sorted(store.buckets) if n.startswith(prefix)]
            return 200, _page(items, params, "items")
    if len(segs) < 2 or segs[0] != "b":
        return _error(400, "unknown route")
    bucket = segs[1]
    rest = segs[2:]
    if bucket not in store.buckets:
        return _error(404, "no such bucket")
    b = store.buckets[bucket]
    if rest == []:
        if method == "GET":
            return 200, b
        if method == "DELETE":
            del store.buckets[bucket]
            return 204, None
        if method == "PATCH":
            for k, v in doc.items():
                if v is None:
                    b.pop(k, None)
                else:
                    b[k] = v
            b["metageneration"] = str(int(b.get("metageneration", "1")) + 1)
            return 200, b
    if rest == ["lockRetentionPolicy"] and method == "POST":
        b.setdefault("retentionPolicy", {})["isLocked"] = True
        return 200, b
    if rest == ["iam"] and method == "GET":
        policy = dict(store.policies.get(bucket, {"bindings": [], "etag": "CAE="}))
        policy["requestedVersion"] = params.get("optionsRequestedPolicyVersion", [""])[0]
        return 200, dict(policy, kind="storage#policy", resourceId="projects/_/buckets/" + bucket)
    if rest == ["iam"] and method == "PUT":
        store.policies[bucket] = dict(doc, etag="CAI=")
        return 200, store.policies[bucket]
    if rest == ["iam", "testPermissions"] and method == "GET":
        granted = [p for p in params.get("permissions", []) if p.startswith("storage.")]
        return 200, {"kind": "storage#testIamPermissionsResponse", "permissions": granted}
    if rest and rest[0] == "notificationConfigs":
        configs = store.notifications.setdefault(bucket, [])
        if rest == ["notificationConfigs"] and method == "GET":
            return 200, {"kind": "storage#notifications", "items": configs}
        if rest == ["notificationConfigs"] and method == "POST":
            n = dict(doc, id=str(len(configs) + 1), kind="storage#notification")
            configs.append(n)
            return 200, n
        if len(rest) == 2 and method == "DELETE":
            kept = [n for n in configs if n["id"] != rest[1]]
            if len(kept) == len(configs):
                return _error(404, "no such notification")
            store.notifications[bucket] = kept
            return 204, None
        return _error(400, "unknown route")
    if rest and rest[0] in ("acl", "defaultObjectAcl"):
        return _acl(store, method, ("bucket" if rest[0] == "acl" else "default", bucket), rest[1:], doc)
    if rest == ["o"] and method == "GET":
        prefix = params.get("prefix", [""])[0]
        delim = params.get("delimiter", [""])[0]
        items, prefixes = [], []
        for (ob, name) in sorted(store.objects):
            if ob != bucket or not name.startswith(prefix):
                continue
            tail = name[len(prefix):]
            if delim and delim in tail:
                p = prefix + tail[:tail.index(delim) + len(delim)]
                if p not in prefixes:
                    prefixes.append(p)
                continue
            items.append(object_resource(bucket, name, store.objects[(ob, name)]))
        out = _page(items, params, "items")
        if prefixes:
            out["prefixes"] = prefixes
        return 200, out
    if len(rest) < 2 or rest[0] != "o":
        return _error(400, "unknown route")
    name = rest[1]
    ops = rest[2:]
    if ops == ["compose"] and method == "POST":
        data = b""
        for src in doc.get("sourceObjects", []):
            o = store.objects.get((bucket, src["name"]))
            if o is None:
                return _error(404, "no such source")
            data += o["data"]
        store.objects[(bucket, name)] = {"bucket": bucket, "name": name, "data": data, "generation": 5}
        return 200, object_resource(bucket, name, store.objects[(bucket, name)])
    obj = store.objects.get((bucket, name))
    if obj is None:
        return _error(404, "no such object")
    if ops == []:
        if method == "GET":
            return 200, object_resource(bucket, name, obj)
        if method == "DELETE":
            del store.objects[(bucket, name)]
            return 204, None
        if method == "PATCH":
            res = obj.setdefault("resource", {})
            for k, v in doc.items():
                if k in ("bucket", "name"):
                    continue
                if v is None:
                    res.pop(k, None)
                else:
                    res[k] = v
            obj["metageneration"] = obj.get("metageneration", 1) + 1
            return 200, object_resource(bucket, name, obj)
    if ops == ["restore"] and method == "POST":
        return 200, object_resource(bucket, name, obj)
    if len(ops) == 3 and ops[:2] == ["moveTo", "o"] and method == "POST":
        del store.objects[(bucket, name)]
        store.objects[(bucket, ops[2])] = dict(obj, name=ops[2])
        return 200, object_resource(bucket, ops[2], obj)
    if len(ops) == 5 and ops[0] == "rewriteTo" and ops[1] == "b" and ops[3] == "o" and method == "POST":
        size = len(obj["data"])
        if params.get("rewriteToken", [""])[0] != "rewrite-token-1":
            return 200, {"kind": "storage#rewriteResponse", "done": False, "rewriteToken": "rewrite-token-1",
                         "totalBytesRewritten": str(size // 2), "objectSize": str(size)}
        store.objects[(ops[2], ops[4])] = dict(obj, bucket=ops[2], name=ops[4])
        return 200, {"kind": "storage#rewriteResponse", "done": True, "totalBytesRewritten": str(size),
                     "objectSize": str(size), "resource": object_resource(ops[2], ops[4], obj)}
    if ops and ops[0] == "acl":
        return _acl(store, method, ("object", bucket, name), ops[1:], doc)
    return _error(400, "unknown route")


def _acl(store, method, key, rest, doc):
    entries = store.acls.setdefault(key, [])
    if rest == [] and method == "GET":
        return 200, {"items": entries}
    if len(rest) != 1:
        return _error(400, "unknown route")
    entity = rest[0]
    if method == "DELETE":
        kept = [e for e in entries if e["entity"] != entity]
        if len(kept) == len(entries):
            return _error(404, "no such entry")
        entries[:] = kept
        return 204, None
    if method == "PUT":
        entries[:] = [e for e in entries if e["entity"] != entity]
        entry = dict(doc or {}, entity=entity)
        entries.append(entry)
        return 200, entry
    return _error(400, "unknown route")


def _project(store, method, project, rest, params, doc):
    """The project's service account and HMAC keys. A new key's times are fixed texts; deleting a
    key marks it DELETED, and listings show those only with showDeletedKeys=true."""
    if rest == ["serviceAccount"] and method == "GET":
        return 200, {"kind": "storage#serviceAccount", "email_address": "svc-%s@storage.example" % project}
    if rest[0] != "hmacKeys":
        return _error(400, "unknown route")
    if rest == ["hmacKeys"] and method == "POST":
        n = len(store.hmac_keys) + 1
        md = {"kind": "storage#hmacKeyMetadata", "accessId": "AK%d" % n, "id": "%s/AK%d" % (project, n),
              "projectId": project, "serviceAccountEmail": params["serviceAccountEmail"][0], "state": "ACTIVE",
              "etag": "e%d" % n, "timeCreated": "2026-12-01T10:00:00Z", "updated": "2026-12-01T10:00:00Z"}
        store.hmac_keys[md["accessId"]] = md
        return 200, {"kind": "storage#hmacKey", "secret": "secret-%d" % n, "metadata": md}
    if rest == ["hmacKeys"] and method == "GET":
        email = params.get("serviceAccountEmail", [""])[0]
        deleted = params.get("showDeletedKeys", [""])[0] == "true"
        items = [md for _, md in sorted(store.hmac_keys.items())
                 if md["projectId"] == project and (not email or md["serviceAccountEmail"] == email)
                 and (deleted or md["state"] != "DELETED")]
        return 200, _page(items, params, "items")
    if len(rest) != 2:
        return _error(400, "unknown route")
    md = store.hmac_keys.get(rest[1])
    if md is None or md["projectId"] != project:
        return _error(404, "no such key")
    if method == "GET":
        return 200, md
    if method == "PUT":
        if doc.get("etag") and doc["etag"] != md["etag"]:
            return _error(412, "etag mismatch")
        md["state"] = doc.get("state", md["state"])
        md["etag"] = md["etag"] + "+"
        md["updated"] = "2026-12-02T11:00:00Z"
        return 200, md
    if method == "DELETE":
        md["state"] = "DELETED"
        return 204, None
    return _error(400, "unknown route")
