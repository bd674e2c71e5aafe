#!/bin/sh
# The CI-sized tumor/normal set with structural variants and somatic SNVs and
# short indels: make_sv_fixture.py's "full" set with its "snv" plants.
# Usage: make-sv-snv-ci.sh OUTDIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/../../tools/make_sv_fixture.py" "$1" 7 full snv
