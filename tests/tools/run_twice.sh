#!/usr/bin/env bash
# Runs a command twice and exits with the second run's status: for checks of
# a download that continues on its second start.
"$@"
exec "$@"
