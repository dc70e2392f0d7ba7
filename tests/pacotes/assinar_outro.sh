#!/bin/sh
# Authenticode-signs the file given, in place, with the other test signer (a certificate the client does not
# accept), as makensis finishes the package: assinar_outro.sh OSSLSIGNCODE FIXTURES FILE
set -eu
"$1" sign -certs "$2/other-signer.pem" -ac "$2/other-ca.pem" -key "$2/other-signer.key" -h sha256 \
    -n "Vorn Suporte" -in "$3" -out "$3.assinado" >/dev/null
mv -f "$3.assinado" "$3"
