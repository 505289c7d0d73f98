#!/bin/sh
# Regenerates the base64 values of the default configuration's tests from their text forms:
# each textproto is encoded by protoc and written as one line of standard base64 (.b64). The
# job labels carry the encoded annotations under the placeholder deployment's annotations key.
#   src/privacy/privacycontextdefaults/testdata/regenerate.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
key=datagovernance.example.com/annotations

encode() {  # <message type> <schema below src> <textproto> <output>
  protoc --proto_path="$src" --encode="$1" "$2" < "$3" | base64 -w0 > "$4"
}

for name in role_default manual_access_role_default option_override; do
  encode ostrel.DataProtectionAttributes privacy/proto/data_protection_attributes.proto "$here/$name.textproto" "$here/$name.b64"
done
encode privacy.data_governance.attributes.ProcessingDefaultsAnnotationsOverlay \
  privacy/proto/processing_defaults_annotations.proto "$here/annotations.textproto" "$here/annotations.b64"
sed -e "s|@ANNOTATIONS_KEY@|$key|" -e "s|@ANNOTATIONS@|$(cat "$here/annotations.b64")|" "$here/tech_labels.textproto" |
  protoc --proto_path="$src" --encode=ostrel.Labels privacy/proto/labels.proto | base64 -w0 > "$here/tech_labels.b64"
encode privacy.context.PrivacyContextPortability privacy/proto/privacy_context_portability.proto \
  "$here/portability.textproto" "$here/portability.b64"
