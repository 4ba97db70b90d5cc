#!/bin/sh
# The loop of --each under real signals: SIGTERM in the middle of a meter's streaming lets that
# update finish and then ends the loop; SIGINT while it waits for the meter to be unplugged ends
# it at once. Neither is a failure: every meter taken was updated.
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# wait_for TEXT: until the log holds TEXT, or fails when the program ended or never got there.
wait_for()
{
    tries=0
    until grep -q "$1" "$home/log"; do
        tries=$((tries + 1))
        if [ $tries -gt 1200 ] || ! kill -0 $pid 2>/dev/null; then
            echo "never saw '$1':"; cat "$home/log"; exit 1
        fi
        sleep 0.05
    done
}
# run SIGNAL TEXT: the loop on one virtual meter, sent SIGNAL once the log holds TEXT.
run()
{
    HOME=$home "$program" --virtual update --yes --each >"$home/out" 2>"$home/log" &
    pid=$!
    wait_for "$2"
    kill -"$1" $pid
    wait $pid
    rc=$?
    cat "$home/log"
    [ $rc -eq 0 ] || { echo "SIG$1: exit $rc, expected 0"; exit 1; }
    grep -q ": updated ЛМ-11 from B1.20 to B1.35$" "$home/out" || { echo "SIG$1: no result line"; cat "$home/out"; exit 1; }
    tail -n 1 "$home/log" | grep -q "^lm-updater-cli: 1 meter updated, 0 not$" || { echo "SIG$1: no summary"; exit 1; }
    if grep -q "interrupted" "$home/log"; then echo "SIG$1: the update was interrupted"; exit 1; fi
}
run TERM "16/128 pages"
run INT "unplug the meter to go on with the next one"
