#!/bin/sh
# Stand-in for the deployment manager's log-gathering script. Tests place it
# beside the agent program (or in a staging folder) as "gatherlogs.sh".
# It writes an archive into its working folder and prints its name on a line
# of its own, as the real script reports it:
#   Logs archived to RYX_VOB_Logs_<stamp>.tar.gz
# Knobs in /var/run/testbed/gatherlogs/ (all optional):
#   size    archive size in bytes (default 20000); "missing" names an archive
#           that is not written
#   name    archive name (default RYX_VOB_Logs_20240501-120000.tar.gz)
#   silent  when present, no archive name is printed
#   sleep   seconds to wait before answering
# Every run appends its arguments, one run a line, to .../calls, and keeps a
# copy of the archive it wrote as .../last.
state=/var/run/testbed/gatherlogs
mkdir -p "$state"
printf '%s\n' "$*" >>"$state/calls"
[ -f "$state/sleep" ] && sleep "$(cat "$state/sleep")"
size=20000
[ -f "$state/size" ] && size=$(cat "$state/size")
name=RYX_VOB_Logs_20240501-120000.tar.gz
[ -f "$state/name" ] && name=$(cat "$state/name")
echo "Gathering logs (stand-in)"
if [ "$size" != missing ]; then
  head -c "$size" /dev/urandom >"$name"
  cp "$name" "$state/last"
fi
[ -f "$state/silent" ] || echo "Logs archived to $name"
exit 0
