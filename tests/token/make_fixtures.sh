#!/bin/sh
# Makes the keys and certificates that the token tests put on SoftHSM2 tokens:
#   auth   RSA 2048, extended key usage clientAuth (the authentication certificate)
#   sign   RSA 2048, no extended key usage (the signing certificate)
#   big    RSA 4096, no extended key usage (its signature does not fit 256 bytes)
#   ec     an EC certificate, which the certificate reader does not accept
# Run from anywhere; writes into the fixtures folder beside this script.
set -eu
out=$(dirname "$0")/fixtures
mkdir -p "$out"
cd "$out"

make_rsa() { # name bits subject [extension]
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null
    openssl req -new -x509 -key "$1.key" -subj "$3" -days 7300 -sha256 -out "$1.crt" \
        ${4:+-addext "$4"}
}

make_rsa auth 2048 "/CN=Token Test Authentication" "extendedKeyUsage=clientAuth"
make_rsa sign 2048 "/CN=Token Test Signing"
make_rsa big 4096 "/CN=Token Test Big Key"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl req -new -x509 -key ec.key -subj "/CN=Token Test EC" -days 7300 -out ec.crt
for name in auth sign big ec; do
    openssl x509 -in "$name.crt" -outform DER -out "$name.der"
    openssl pkey -in "$name.key" -outform DER -out "$name.key.der"
done
