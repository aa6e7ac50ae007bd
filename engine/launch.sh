#!/bin/bash
# Launcher of the engine's review runs. The application starts it with an
# argument vector, never a shell string:
#   /bin/bash launch.sh [options] [--] [paths...]
# Everything is handed unchanged to the review generator, whose option parser
# takes "--" as the end of the options, so a path that begins with "-" is
# never read as one. In the bundle the generator sits beside this script; in
# the agent-skill copy it sits one folder up.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for gen in "$here/ostrel_gen.py" "$here/../ostrel_gen.py"; do
  if [[ -f "$gen" ]]; then
    exec /usr/bin/python3 "$gen" "$@"
  fi
done
echo "launch.sh: the review generator ostrel_gen.py is not installed beside $here" >&2
exit 2
