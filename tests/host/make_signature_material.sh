#!/bin/sh
# Generates the keys and certificates the signature-service tests sign
# with, into the directory $1 (created). Every key is fresh RSA-2048.
#   root        self-signed CA "Test Root CA"
#   inter       CA "Test Intermediate CA", issued by root
#   leaf        "Leaf Signer", issued by inter, code signing only, and
#               expired (notAfter before notBefore): validity is not checked
#   pk          self-signed "Test PK" (signs alone, as a platform key)
#   other       self-signed "Other Signer" (the wrong key)
#   nocn        self-signed, subject without a common name
#   fakeca      self-signed, the same subject as inter but its own key
#   forged      "Leaf Signer" issued by fakeca, without key identifiers, so
#               its issuer name alone points at the real inter
# Each NAME comes as NAME.key, NAME.crt (PEM) and NAME.der.
set -eu
out=$1
mkdir -p "$out"
cd "$out"

key() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }
selfsigned() {  # name subject
  key "$1"
  openssl req -new -x509 -key "$1.key" -subj "$2" -days 3650 -sha256 -out "$1.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=keyCertSign,digitalSignature"
}
issued() {  # name subject issuer extfile-lines days
  key "$1"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  printf '%b' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -days "$5" \
    -sha256 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}

selfsigned root "/CN=Test Root CA"
issued inter "/CN=Test Intermediate CA" root \
  'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,digitalSignature\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' 3650
issued leaf "/CN=Leaf Signer" inter \
  'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' -1
selfsigned pk "/CN=Test PK"
selfsigned other "/CN=Other Signer"
selfsigned nocn "/O=No Common Name"
selfsigned fakeca "/CN=Test Intermediate CA"
issued forged "/CN=Leaf Signer" fakeca \
  'basicConstraints=CA:FALSE\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n' 3650

for n in root inter leaf pk other nocn fakeca forged; do
  openssl x509 -in "$n.crt" -outform DER -out "$n.der"
done
