#!/usr/bin/env bash
# Makes the private-key fixtures of the key parser's tests with the openssl tool (run in this
# folder). Throw-away keys made for these tests only; nothing trusts them.
# (DER files are the base64 bodies of the PEM files: `openssl pkey -outform DER` writes the
# traditional form whatever it is asked.)
set -euo pipefail
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_pkcs8.pem
grep -v -- ----- rsa_pkcs8.pem | openssl base64 -d -out rsa_pkcs8.der
openssl pkey -in rsa_pkcs8.pem -traditional -out rsa_pkcs1.pem
grep -v -- ----- rsa_pkcs1.pem | openssl base64 -d -out rsa_pkcs1.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec_pkcs8.pem
grep -v -- ----- ec_pkcs8.pem | openssl base64 -d -out ec_pkcs8.der
openssl pkey -in ec_pkcs8.pem -traditional -out ec_sec1.pem
grep -v -- ----- ec_sec1.pem | openssl base64 -d -out ec_sec1.der
openssl genpkey -algorithm ED25519 -out ed25519_pkcs8.pem
openssl genpkey -algorithm X25519 -out x25519_pkcs8.pem
openssl genpkey -algorithm X448 -out x448_pkcs8.pem
openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out dh_pkcs8.pem
# Two keys in one file: the EC key first, so a parser that took the last block would find RSA.
cat ec_pkcs8.pem rsa_pkcs8.pem > two_keys.pem
