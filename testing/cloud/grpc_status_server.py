"""A gRPC server for tests that answers every method of any service by the method's last name, with
grpcio on 127.0.0.1 in plaintext:

  .../Ok            OK with an empty message
  .../NotFound      NOT_FOUND "no such object"
  .../NotFoundInfo  NOT_FOUND "object b1/o1 is missing" with an ErrorInfo in the status details
                    (reason OBJECT_MISSING, domain storage.example, metadata bucket=b1, object=o1)
  anything else     UNIMPLEMENTED

Requests are taken as raw bytes and ignored. It prints the port it listens on alone on its first
line, appends one JSON line per call to --log in the request-log form of peer.py (method "POST",
target the full method name, headers the call's metadata in the order received), and stops on
SIGTERM. Started by the C++ tests through cloud/testing/python_server.h.

The status details are encoded here by hand (halvane.rpc.Status holding one Any
of halvane.rpc.ErrorInfo), so the server needs no generated code.
"""

import argparse
import json
import signal
import threading
from concurrent import futures

import grpc


def _varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _field(number, wire_type, payload):
    key = _varint(number << 3 | wire_type)
    if wire_type == 0:
        return key + _varint(payload)
    return key + _varint(len(payload)) + payload


def _text(number, s):
    return _field(number, 2, s.encode())


def error_info(reason, domain, metadata):
    msg = _text(1, reason) + _text(2, domain)
    for k, v in metadata.items():
        msg += _field(3, 2, _text(1, k) + _text(2, v))
    return msg


def status_details(code, message, details):
    msg = _field(1, 0, code) + _text(2, message)
    for type_url, value in details:
        msg += _field(3, 2, _text(1, type_url) + _field(2, 2, value))
    return msg


class Handler(grpc.GenericRpcHandler):
    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()

    def service(self, details):
        method = details.method
        metadata = [[k, v if isinstance(v, str) else v.hex()] for k, v in details.invocation_metadata]

        def answer(request, context):
            if self.log_path:
                with self.lock, open(self.log_path, "a") as f:
                    f.write(json.dumps({"method": "POST", "target": method, "version": "HTTP/2",
                                        "headers": metadata, "body": ""}) + "\n")
            name = method.rsplit("/", 1)[-1]
            if name == "Ok":
                return b""
            if name == "NotFound":
                context.abort(grpc.StatusCode.NOT_FOUND, "no such object")
            if name == "NotFoundInfo":
                message = "object b1/o1 is missing"
                info = error_info("OBJECT_MISSING", "storage.example", {"bucket": "b1", "object": "o1"})
                context.set_trailing_metadata((
                    ("grpc-status-details-bin",
                     status_details(5, message, [("type.googleapis.com/halvane.rpc.ErrorInfo", info)])),))
                context.abort(grpc.StatusCode.NOT_FOUND, message)
            context.abort(grpc.StatusCode.UNIMPLEMENTED, "unknown method " + method)

        return grpc.unary_unary_rpc_method_handler(answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    args = parser.parse_args()
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((Handler(args.log),))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.stop(0))
    server.wait_for_termination()


if __name__ == "__main__":
    main()
