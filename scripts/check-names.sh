#!/usr/bin/env bash
# The name check grew into scripts/check-tidy.sh, which runs it with the
# bug-finding checks; kept for the habit.
exec "$(dirname "$0")/check-tidy.sh" "$@"
