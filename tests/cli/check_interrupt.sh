#!/bin/sh
# Ctrl-C in the middle of an update's streaming, as a terminal sends it: the tool ends between
# two blocks with 130 and says where it left the meter.
program=$1
log=$(mktemp)
home=$(mktemp -d)  # the backup goes to a throw-away home, never the user's documents
trap 'rm -rf "$log" "$home"' EXIT
mkdir "$home/Documents"
HOME=$home XDG_CONFIG_HOME=$home/.config "$program" --virtual update --yes 2>"$log" &
pid=$!
tries=0
until grep -q "16/128 pages" "$log"; do
    tries=$((tries + 1))
    if [ $tries -gt 1200 ] || ! kill -0 $pid 2>/dev/null; then
        echo "the streaming never began:"; cat "$log"; exit 1
    fi
    sleep 0.05
done
kill -INT $pid
wait $pid
rc=$?
cat "$log"
[ $rc -eq 130 ] || { echo "exit $rc, expected 130"; exit 1; }
grep -q "^lm-updater-cli: interrupted after [0-9]* of 128 pages; the meter's image is incomplete (marker 136)" "$log" ||
    { echo "no line saying where the meter was left"; exit 1; }
