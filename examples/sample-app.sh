#!/bin/sh
# The sample application that the sample update replaces. When it runs it
# leaves a note of its version beside itself.
VERSION=1
here=$(cd "$(dirname "$0")" && pwd)
echo "sample-app version $VERSION ran at $(date -u +%FT%TZ)" >> "$here/sample-app.log"
