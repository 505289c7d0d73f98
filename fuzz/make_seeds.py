#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets whose inputs are built from the project's test data.

    fuzz/make_seeds.py [name...]      (default: every target below)

Each seed is written in the framing of fuzz/fuzz_input.h (a chunk is a 16-bit little-endian length
and its bytes). The sources are fixtures of the tree: the test appliance's state answers in
fuzz/corpus/state_info_fuzz, the TPM-made attestation keys in src/tpm/testdata, and so on. Seeds
that record a found fault are written by hand and left alone: only the files named here are
rewritten.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(*path):
    with open(os.path.join(ROOT, *path), "rb") as f:
        return f.read()


def chunk(b):
    assert len(b) <= 0xFFFF
    return struct.pack("<H", len(b)) + b


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def read_varint(b, i):
    n = shift = 0
    while True:
        c = b[i]
        i += 1
        n |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return n, i


def fields(b):
    """The (number, value) pairs of a protocol-buffer message: ints for varints, bytes otherwise."""
    i, out = 0, []
    while i < len(b):
        tag, i = read_varint(b, i)
        kind = tag & 7
        if kind == 0:
            v, i = read_varint(b, i)
        elif kind == 2:
            n, i = read_varint(b, i)
            v, i = b[i:i + n], i + n
        elif kind == 1:
            v, i = b[i:i + 8], i + 8
        elif kind == 5:
            v, i = b[i:i + 4], i + 4
        else:
            raise ValueError("wire type %d" % kind)
        out.append((tag >> 3, v))
    return out


def state_answer(name):
    """The key, nonce and answer of a state_info_fuzz seed."""
    b = read("fuzz", "corpus", "state_info_fuzz", name)
    n = struct.unpack(">H", b[:2])[0]
    key, b = b[2:2 + n], b[2 + n:]
    nonce, answer = b[1:1 + b[0]], b[1 + b[0]:]
    quotes, pcrs = [], []
    for number, v in fields(answer):
        if number == 3:
            q = dict(fields(v))
            quotes.append((q.get(1, b""), q.get(2, b"")))
        elif number == 2:
            p = dict(fields(v))
            pcrs.append((p.get(1, 0), p.get(3, 0), p.get(2, b"")))
    return key, nonce, quotes, pcrs


def quote_verify_seeds():
    seeds = {}
    for source in ("genuine.bin", "genuine-bootorder.bin"):
        key, nonce, quotes, pcrs = state_answer(source)
        records = b""
        for index, alg, digest in pcrs:
            records += (bytes([index]) if index < 0xFF else b"\xff" + struct.pack(">I", index)) + bytes([alg]) + chunk(digest)
        stem = source[:-4]
        # The appliance's own key and signatures.
        own = bytes([2]) + chunk(key) + chunk(nonce) + bytes([len(quotes)])
        for attest, sig in quotes:
            own += chunk(attest) + chunk(sig)
        seeds[stem + "-own-key"] = own + records
        # The same quotes and values re-signed by the stand-in keys.
        for kind, mode in (("rsa", 4), ("ecc", 5)):
            signed = bytes([mode]) + chunk(nonce) + bytes([len(quotes)])
            for attest, _ in quotes:
                signed += chunk(attest)
            seeds[stem + "-signed-" + kind] = signed + records
    return seeds


def activation_seeds():
    seeds = {}
    for kind in ("rsa", "ecc"):
        area, creation, attest, sig = (read("src", "tpm", "testdata", "ak_%s.%s" % (kind, ext))
                                       for ext in ("public", "creation", "attest", "sig"))
        evidence = chunk(area) + chunk(creation) + chunk(attest)
        # The TPM's own evidence, wrapped to an RSA and to an EC endorsement key.
        seeds["tpm-%s-rsa-ek" % kind] = bytes([0]) + evidence + chunk(sig)
        seeds["tpm-%s-ec-ek" % kind] = bytes([8]) + evidence + chunk(sig)
        # The same evidence around the stand-in key of the same kind, named and signed by it.
        stand_in = 2 | 4 | (1 if kind == "ecc" else 0)
        seeds["stand-in-%s-rsa-ek" % kind] = bytes([stand_in]) + evidence
        seeds["stand-in-%s-ec-ek" % kind] = bytes([stand_in | 8]) + evidence
    return seeds


def field(number, body):
    return varint(number << 3 | 2) + varint(len(body)) + body


# The answer types of response_parse_fuzz, by their selector byte; LONG allows long fields.
SIGNATURE_DATA, STATE_INFORMATION, ATTESTATION_DATA, VERIFY_APPLIANCE, SERVER_LOGS = 0, 1, 2, 4, 8
LONG = 0x80


def literal(b):
    """Steps of response_parse_fuzz that write `b`."""
    out = b""
    for i in range(0, len(b), 0xFFFF):
        out += b"\x00" + chunk(b[i:i + 0xFFFF])
    return out


CUT = b"\x01\x00\x00"  # a slice ends here


def cut_back(n):
    """A slice ends `n` bytes before the end of the bytes so far."""
    return b"\x01" + struct.pack("<H", n)


def short_field(number, length, skew=0, filler=0x41):
    return b"\x02" + bytes([number]) + struct.pack("<H", length) + bytes([skew + 128, filler])


def long_field(number, offset, skew=0, filler=0x41, bare=False, constant=False):
    """A field 1 MiB + `offset` long; `bare` leaves out its tag and length, `constant` repeats the filler."""
    kind = number | (0x20 if bare else 0) | (0x40 if constant else 0)
    return b"\xff\xff" + bytes([kind]) + struct.pack("<h", offset) + bytes([skew + 128, filler])


def response_parse_seeds():
    seeds = {}
    b = read("fuzz", "corpus", "state_info_fuzz", "genuine.bin")
    n = struct.unpack(">H", b[:2])[0]
    answer = b[2 + n + 1 + b[2 + n]:]
    half = len(answer) // 2
    seeds["state-information"] = bytes([STATE_INFORMATION]) + literal(answer[:half]) + CUT + literal(answer[half:])
    ak = b"".join(field(i + 1, read("src", "tpm", "testdata", "ak_rsa." + ext)) if ext else b""
                  for i, ext in enumerate(("public", "", "creation", "attest", "sig")))
    seeds["attestation-data"] = bytes([ATTESTATION_DATA]) + literal(field(3, ak))
    sig = field(4, b"S" * 256) + field(6, b"C" * 256) + field(5, b"-----BEGIN PUBLIC KEY-----\n")
    # fv_bin past the pre-sizing threshold, cut into slices inside its tag, its length and its body.
    long_len = (1 << 20) + 17
    seeds["signature-data-long-fv-bin"] = (bytes([SIGNATURE_DATA | LONG]) + literal(sig) + CUT + literal(b"\x1a") + CUT +
                                           literal(varint(long_len)[:2]) + CUT + literal(varint(long_len)[2:]) +
                                           long_field(0, 17, filler=0x66, bare=True) + cut_back(40000) +
                                           cut_back(100) + literal(b"\x58\x01\x70\x01"))
    seeds["signature-data-length-past-end"] = bytes([SIGNATURE_DATA | LONG]) + literal(sig) + long_field(3, 5, -3)
    seeds["signature-data-repeated-artefacts"] = (bytes([SIGNATURE_DATA | LONG]) + long_field(5, 0) + literal(sig) +
                                                  short_field(5, 9) + long_field(12, 1) + CUT + short_field(31, 2))
    # An artefact's number under other wire types, a group, an unknown field.
    seeds["signature-data-wire-types"] = bytes([SIGNATURE_DATA]) + literal(
        b"\x18\x05" + b"\x1d\x01\x02\x03\x04" + b"\x1b\x08\x01\x1c" + field(21, b"unknown") + sig)
    seeds["verify-appliance-long-error"] = (bytes([VERIFY_APPLIANCE | LONG]) + literal(b"\x08\x01") +
                                            long_field(2, 3, filler=0x78, constant=True))
    # A long text counting through bytes that are not UTF-8, which every parse refuses.
    seeds["verify-appliance-long-error-not-utf8"] = bytes([VERIFY_APPLIANCE | LONG]) + long_field(2, 3, 0, 0x61)
    seeds["server-logs-not-utf8"] = bytes([SERVER_LOGS]) + literal(field(1, b"line") + field(1, b"\xff\xfe"))
    return seeds


# The EFI_CERT_X509_GUID signature type of an EFI signature list, as stored.
EFI_CERT_X509 = bytes.fromhex("a159c0a5e494a74a87b5ab155c2bf072")


def signature_list_certificates(b):
    """The X.509 certificates of a Secure Boot variable's EFI signature lists."""
    out = []
    while len(b) >= 28:
        kind = b[:16]
        size, header, entry = struct.unpack("<III", b[16:28])
        body = b[28 + header:size]
        if kind == EFI_CERT_X509 and entry > 16:
            out += [body[i + 16:i + entry] for i in range(0, len(body) - entry + 1, entry)]
        b = b[size:]
    return out


def pem_bodies(text, label):
    """The decoded bodies of the PEM blocks labelled `label` in `text`."""
    import base64
    begin, end = b"-----BEGIN %s-----" % label, b"-----END %s-----" % label
    out = []
    for part in text.split(begin)[1:]:
        out.append(base64.b64decode(b"".join(part.split(end)[0].split())))
    return out


def certificate_seeds():
    seeds = {}
    for name in ("PK-cd810d097a64", "KEK-9f71de9ee02b", "KEK-19fb546fa7ea", "db-b5de00d4fa14"):
        for i, der in enumerate(signature_list_certificates(read("fuzz", "corpus", "efi_signature_list_fuzz", name))):
            seeds["%s-%d" % (name.split("-")[0], i)] = der
    for name in ("client_ec", "server_ed25519_suites"):
        for i, der in enumerate(pem_bodies(read("fuzz", "corpus", "ssa_tls_config_fuzz", name), b"CERTIFICATE")):
            seeds["tls-%s-%d" % (name, i)] = der
    return seeds


# The readers of key_fuzz, by their selector byte.
PKIX, PKCS1_PUBLIC, PUBLIC_PEM, PKCS8, PKCS1_PRIVATE, SEC1, PRIVATE_PEM = range(7)


def key_seeds():
    seeds = {}
    crypto = ("src", "crypto", "testdata")
    auth = ("src", "cloud", "auth", "internal", "testdata")
    for stem, reader, path in (
            ("rsa-pkix", PKIX, crypto + ("rsa2048_pkix.der",)),
            ("p256-pkix", PKIX, crypto + ("p256_pkix.der",)),
            ("rsa-pkcs1-public", PKCS1_PUBLIC, crypto + ("rsa2048_pkcs1.der",)),
            ("rsa-public-pem", PUBLIC_PEM, crypto + ("rsa2048_pub.pem",)),
            ("rsa-pkcs1-public-pem", PUBLIC_PEM, crypto + ("rsa2048_pkcs1_pub.pem",)),
            ("rsa-pkcs8", PKCS8, auth + ("rsa_pkcs8.der",)),
            ("ec-pkcs8", PKCS8, auth + ("ec_pkcs8.der",)),
            ("rsa-pkcs1-private", PKCS1_PRIVATE, auth + ("rsa_pkcs1.der",)),
            ("ec-sec1", SEC1, auth + ("ec_sec1.der",)),
            ("p256-sec1", SEC1, crypto + ("p256_sec1.der",)),
            ("ed25519-pem", PRIVATE_PEM, auth + ("ed25519_pkcs8.pem",)),
            ("x25519-pem", PRIVATE_PEM, auth + ("x25519_pkcs8.pem",)),
            ("x448-pem", PRIVATE_PEM, auth + ("x448_pkcs8.pem",)),
            ("dh-pem", PRIVATE_PEM, auth + ("dh_pkcs8.pem",)),
            ("rsa-pkcs1-private-pem", PRIVATE_PEM, auth + ("rsa_pkcs1.pem",)),
            ("ec-sec1-pem", PRIVATE_PEM, auth + ("ec_sec1.pem",))):
        seeds[stem] = bytes([reader]) + read(*path)
    # The wrong reader for a form: a private key where a public one is read, PKCS #8 as PKCS #1.
    seeds["pkcs8-as-pkcs1"] = bytes([PKCS1_PRIVATE]) + read(*auth, "rsa_pkcs8.der")
    seeds["sec1-as-pkix"] = bytes([PKIX]) + read(*auth, "ec_sec1.der")
    return seeds


def pem_seeds():
    auth = ("src", "cloud", "auth", "internal", "testdata")
    seeds = {
        "two-keys": read(*auth, "two_keys.pem"),
        "rsa-public": read("src", "crypto", "testdata", "rsa2048_pub.pem"),
        "ec-sec1": read(*auth, "ec_sec1.pem"),
    }
    cert = read("fuzz", "corpus", "ssa_tls_config_fuzz", "client_ec")
    seeds["certificate-in-text"] = cert[cert.index(b"-----BEGIN"):]
    key = seeds["rsa-public"]
    seeds["headers"] = key.replace(b"KEY-----\n", b"KEY-----\nProc-Type: 4,ENCRYPTED\n\n", 1)
    seeds["missing-end"] = key[:key.index(b"-----END")]
    return seeds


def measurements_seeds():
    import base64
    import json
    seeds = {}
    key, _, _, pcrs = state_answer("genuine.bin")
    certs = signature_list_certificates(read("fuzz", "corpus", "efi_signature_list_fuzz", "db-b5de00d4fa14"))
    pems = []
    for der in certs[:2]:
        b64 = base64.b64encode(der)
        pems.append(b"-----BEGIN CERTIFICATE-----\n" + b"".join(b64[i:i + 64] + b"\n" for i in range(0, len(b64), 64)) +
                    b"-----END CERTIFICATE-----\n")
    value = {p[0]: p[2] for p in pcrs if p[1] == pcrs[0][1]}
    doc = {"ek": [key], "pcr0": [value[0]], "pcr4": [value[4]], "pcr7": [value[7]], "permittedKeys": pems}
    text = {k: [base64.b64encode(v).decode() if v else None for v in vs] for k, vs in doc.items()}
    seeds["read-document"] = b"\x00" + json.dumps(text, sort_keys=True, separators=(",", ":")).encode()
    for stem, body in (("read-null-values", b'{"ek":null,"pcr0":[null,""],"pcr4":[]}'),
                       ("read-repeated-key", b'{"pcr0":["AAE="],"pcr0":["AAI="]}'),
                       ("read-not-base64", b'{"pcr0":["AAE"]}'),
                       ("read-nested", b'{"pcr0":[["AAE="]],"ek":{"a":1}}'),
                       ("read-escapes", b'{"p\\u0000cr0":["AAE="],"\\ud83d\\ude00":[]}'),
                       ("read-not-object", b'[{"pcr0":["AAE="]}]')):
        seeds[stem] = b"\x00" + body

    def records(marked):
        """The genuine answer's records (all SHA-256: bank byte 1) with the quote's marks."""
        out = bytes([len(pcrs)])
        for index, _, digest in pcrs:
            out += bytes([index, 1]) + chunk(digest) + bytes([marked(index)])
        return out

    # The genuine appliance's records, all proved, with and without its Secure Boot keys.
    head = b"\x01" + chunk(key)
    seeds["write-genuine-enabled"] = head + records(lambda i: 1) + b"\x02\x02" + chunk(certs[0]) + chunk(certs[1])
    seeds["write-genuine-disabled"] = head + records(lambda i: 1) + b"\x01"
    seeds["write-genuine-no-state"] = head + records(lambda i: 1) + b"\x00"
    seeds["write-pcr7-unproved"] = head + records(lambda i: 0 if i == 7 else 1) + b"\x00"
    seeds["write-enabled-no-keys"] = head + records(lambda i: 1) + b"\x02\x01" + chunk(b"not a certificate")
    return seeds


def signature_check_seeds():
    # Flags, and how an artefact is signed (see signature_check_fuzz.cc).
    BOM, SKIP_FV, EXPORT, EDGE = 1, 2, 4, 8
    LITERAL, FIRST, SECOND, STRANGER, FLIPPED, OTHER, SALT20, ZERO_FIRST = range(8)
    bom = read("fuzz", "corpus", "measurements_fuzz", "read-null-values")[1:]
    cmek = read("src", "crypto", "testdata", "rsa2048_pub.pem")
    program = read("src", "tpm", "testdata", "ak_rsa.public")
    values = (bom, program, cmek, b"reboot-service", b"fv-containers")

    def answer(flags, how, cut=0x40):
        out = bytes([flags])
        for value, (op, extra) in zip(values, how):
            out += chunk(value) + bytes([op]) + extra
        return out + bytes([cut])

    right = [(FIRST, b""), (SECOND, b""), (FIRST, b""), (SECOND, b""), (FIRST, b"")]
    seeds = {"all-right": answer(BOM | EDGE, right)}
    for stem, index, how in (("cmek-stranger", 2, (STRANGER, b"")), ("fv-flipped", 1, (FLIPPED, b"\x10\x03")),
                             ("bom-salt-20", 0, (SALT20, b"")), ("reboot-zero-first", 3, (ZERO_FIRST, b"")),
                             ("containers-other-bytes", 4, (OTHER, b"")),
                             ("bom-literal", 0, (LITERAL, chunk(b"\x00" * 128)))):
        wrong = list(right)
        wrong[index] = how
        seeds[stem] = answer(BOM | EDGE, wrong)
    skipped = list(right)
    skipped[1] = (LITERAL, chunk(b"junk"))
    skipped[2] = (STRANGER, b"")
    seeds["skipped-fv-export"] = answer(SKIP_FV | EXPORT, skipped)
    return seeds


def signer_config_seeds():
    """signer_config_fuzz: a certificate configuration and a home, each a chunk."""
    def seed(config, home):
        return chunk(config) + chunk(home)
    return {
        "signer-with-home": seed(b'{"libs": {"ecp": "~/bin/$HOME/signer"}, "other": 1}', b"/home/user"),
        "no-signer": seed(b'{"cert_configs": {"windows_store": {}}, "libs": {"ecp": null}}', b"/root"),
        "home-with-tilde": seed(b'{"libs": {"ecp": "~$HOME~"}}', b"/h~me"),
        "trailing-text": seed(b'{"libs": {"ecp": "/x"}} trailing', b""),
        "escapes": seed(b'{"libs": {"ecp": "\\u007e/\\ud83d\\ude00/$HOM"}}', b"$HOME"),
    }


def privacy_defaults_env_seeds():
    """privacy_defaults_env_fuzz: the role default, job labels, portable context and masks, each a chunk."""
    def b64(name):
        return read("src", "privacy", "privacycontextdefaults", "testdata", name + ".b64").strip()

    def seed(*parts):
        return b"".join(chunk(p) for p in parts)
    return {
        "all-sources": seed(b64("role_default"), b64("tech_labels"), b64("portability"), b"\x0a\x05\x00\x10"),
        "manual-access-role": seed(b64("manual_access_role_default"), b"", b"", b""),
        "option-override-b-prefix": seed(b"b" + b64("option_override"), b"", b"", b""),
        "role-text-format": seed(b"default_product_id: 101794855 processing_purpose: USER_SUPPORT "
                                 b"dma52_cross_use_offered_together: true", b"", b"", b""),
        "unreadable": seed(b"default_product_id: x", b"/w==", b"@@@@", b"\xff"),
    }


def record_chunks_seeds():
    """record_chunks_fuzz: a mode byte (bit 0 rewrites the headers, the rest the piece size less
    one), then a record-file stream: whole chunks of each plain kind, and the ways a crash tears
    them."""
    sys.path.insert(0, os.path.join(ROOT, "src", "rpc", "observability", "util", "hash", "testdata"))
    import seeded_hashes

    def chunk_of(kind, body):
        word0 = (len(body) << 2) | kind
        checksum = seeded_hashes.hash32(body, 314159265)
        if checksum == 0xFFFFFFFF:
            checksum = 0xFFFFFFFE
        return struct.pack("<III", word0, seeded_hashes.hash_uint32_to_32(word0), checksum) + body

    packed = chunk_of(2, b"process" + b"ab" + bytes([7, 2]))
    equal = chunk_of(1, b"x" * 30 + bytes([10]))
    single = chunk_of(0, seeded_hashes.pattern(300))
    whole = packed + equal + single
    last = len(packed) + len(equal)
    zeroed = whole[:last + 12 + 150] + bytes(150)
    mode_bytes, mode_pieces = bytes([0]), bytes([63 << 1])  # pieces of 1 byte; of 64 bytes
    return {
        "whole": mode_pieces + whole,
        "whole-byte-by-byte": mode_bytes + whole,
        "cut-mid-last-chunk": mode_pieces + whole[:last + 12 + 150],
        "cut-in-last-header": mode_pieces + whole[:last + 5],
        "cut-in-first-chunk": mode_pieces + whole[:8],
        "trailing-garbage": mode_pieces + whole + b"Z" * 100,
        "last-body-zeroed": mode_bytes + zeroed,
        "rewritten-headers": bytes([1 | (11 << 1)]) + seeded_hashes.pattern(700),
    }


def debug_page_query_seeds():
    """debug_page_query_fuzz: a byte (bit 0 POST, the rest the page), the query and the form body."""
    TRACEZ, REQUESTZ_ARGS, REQUESTZ, VARZ, FLAGZ = 0, 2, 4, 6, 8
    POST = 1

    def seed(page, query, body=b""):
        return bytes([page]) + chunk(query) + chunk(body)
    return {
        "tracez-start": seed(TRACEZ, b"override=start&duration=30s&samplingperiod=10"),
        "tracez-start-long-zero-period": seed(TRACEZ, b"override=start&duration=2h&samplingperiod=0"),
        "tracez-reset-posted": seed(TRACEZ | POST, b"", b"override=reset"),
        "tracez-unknown": seed(TRACEZ, b"override=Start"),
        "requestz-family-bucket": seed(REQUESTZ_ARGS, b"fam=Svc.Method&b=3&exp=1&num=5&rtraced=1"),
        "requestz-legacy-keys": seed(REQUESTZ_ARGS, b"rfamily=a%20b&rtype=-1&rexpand=true&rnum=-2"),
        "requestz-span-id": seed(REQUESTZ, b"rid=00000000000000ff"),
        "requestz-histogram": seed(REQUESTZ, b"fam=Svc.Method&b=11"),
        "varz-text-selected": seed(VARZ, b"output=text&var=fuzz-a:rpc-fuzz-b"),
        "varz-regexp": seed(VARZ, b"varregexp=%5Erpc-&output=htmldoc"),
        "varz-set-option": seed(VARZ, b"flag=fuzz_int&value=12"),
        "flagz-one": seed(FLAGZ, b"flag=fuzz_duration"),
        "flagz-set-posted": seed(FLAGZ | POST, b"", b"flag=fuzz_float&value=1e308"),
        "flagz-refused": seed(FLAGZ, b"flag=v&value=3"),
        "flagz-list": seed(FLAGZ, b"flag=fuzz_list&value=x,,y"),
    }


TARGETS = {
    "signer_config_fuzz": signer_config_seeds,
    "signature_check_fuzz": signature_check_seeds,
    "measurements_fuzz": measurements_seeds,
    "pem_fuzz": pem_seeds,
    "certificate_fuzz": certificate_seeds,
    "key_fuzz": key_seeds,
    "response_parse_fuzz": response_parse_seeds,
    "activation_fuzz": activation_seeds,
    "quote_verify_fuzz": quote_verify_seeds,
    "privacy_defaults_env_fuzz": privacy_defaults_env_seeds,
    "debug_page_query_fuzz": debug_page_query_seeds,
    "record_chunks_fuzz": record_chunks_seeds,
}


def main(names):
    for name in names or TARGETS:
        folder = os.path.join(ROOT, "fuzz", "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for stem, data in sorted(TARGETS[name]().items()):
            with open(os.path.join(folder, stem), "wb") as f:
                f.write(data)
            print("%s/%s: %d bytes" % (name, stem, len(data)))


if __name__ == "__main__":
    main(sys.argv[1:])
