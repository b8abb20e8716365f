#!/bin/bash
# isolated.sh CMD... — runs CMD in the tests' sandbox (see sandbox.sh): no network,
# a private /tmp, and nothing left running afterwards.
. "$(dirname "$0")/sandbox.sh"
"$@"
